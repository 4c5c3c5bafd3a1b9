// The first round on one number held to strong_probable_prime: the same
// verdict and the same value left in ctx.x (x = base^(d * 2^i) mod n where
// the round stopped), so a wrong digit anywhere shows. Moduli of every bit
// length 3 to 130, of 3 to 70 limbs (64m, 64m-31, 64m-63 bits), at every
// change of the digit and vector counts up to 4096 bits and at the largest
// size the row takes; random, 2^b-1, 2^b-3, 2^(b-1)+1 (d = 1, the most
// squarings) and a top limb of 1; bases 2, 3, n-2, n-1 and random ones;
// primes (every base passes) and n = p(2p-1), whose many strong liars give
// verdicts both ways. A row's Montgomery product and squaring are held to
// GMP's (ab + Qm)/R on their largest digits, at every vector count. A row
// the CPU lacks is skipped.
#include "prime/first_round.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "tests/oracles.h"
#include "tests/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every row of the table but the last, the portable one (GMP's), which is
// the reference. A row's function serves every size from 3 bits to its
// row's largest, whatever the smallest its row is picked for.
class FirstRoundTest : public RowTest<FirstRoundVariant> {
protected:
    void set_up_row() override
    {
        init_seeded_state(state, 21);
        mpz_init(n);
    }
    void tear_down_row() override
    {
        mpz_clear(n);
        gmp_randclear(state);
    }
    // Holds the row to strong_probable_prime on n for each base (2 <= base
    // <= n-1); counts the verdicts.
    void compare(const std::vector<std::string>& bases, const char* what)
    {
        miller_rabin_prepare(reference, n);
        miller_rabin_prepare(ctx, n);
        for (const std::string& base : bases) {
            mpz_set_str(reference.x, base.c_str(), 10);
            mpz_set_str(ctx.x, base.c_str(), 10);
            const bool verdict = strong_probable_prime(reference, n);
            ASSERT_EQ(row().function(ctx, n), verdict)
                << what << " n = " << to_decimal(n) << " base " << base;
            ASSERT_EQ(mpz_cmp(ctx.x, reference.x), 0) << what << " n = " << to_decimal(n) << " base " << base;
            (verdict ? passed : failed) += 1;
        }
    }
    // Every modulus of bit_lengths() from from to to bits: random, 2^b-1,
    // 2^b-3, 2^(b-1)+1, a top limb of 1.
    void crafted(size_t from, size_t to);
    // 2, 3, n-2, n-1 and count random bases.
    std::vector<std::string> bases_of(size_t count)
    {
        std::vector<std::string> bases;
        mpz_t b;
        mpz_init(b);
        for (unsigned small : {2u, 3u})
            if (mpz_cmp_ui(n, small) > 0) {
                mpz_set_ui(b, small);
                bases.push_back(to_decimal(b));
            }
        for (unsigned below : {2u, 1u}) {
            mpz_sub_ui(b, n, below);
            if (mpz_cmp_ui(b, 3) > 0)
                bases.push_back(to_decimal(b));
        }
        for (size_t i = 0; i < count; ++i) {
            mpz_sub_ui(b, n, 3);
            mpz_urandomm(b, state, b);
            mpz_add_ui(b, b, 2);
            bases.push_back(to_decimal(b));
        }
        mpz_clear(b);
        return bases;
    }
    gmp_randstate_t state;
    MillerRabin reference, ctx;
    mpz_t n;
    size_t passed = 0, failed = 0;
};

INSTANTIATE_ROW_TESTS(FirstRoundTest, fast_rows(FIRST_ROUND_ROWS, FIRST_ROUND_ROW_COUNT));

// Bit lengths: every one from 3 to 130; 64m, 64m-31 and 64m-63 for m from 3
// to 70 limbs; where m = n * (-1/n mod 2^52) needs one digit more (52j - 54
// and 52j - 53 bits of n) and one vector more (416j - 54, 416j - 53) up to
// 4096 bits; every vector count to 21, full; and the largest size.
std::vector<size_t> bit_lengths(size_t largest)
{
    std::vector<size_t> bits = limb_bit_lengths();
    for (size_t j = 4; 52 * j <= 4096 + 54; j += 7)
        for (size_t b : {52 * j - 54, 52 * j - 53})
            bits.push_back(b);
    for (size_t j = 1; 416 * j <= 4096 + 54; ++j)
        for (size_t b : {416 * j - 54, 416 * j - 53})
            bits.push_back(b);
    // Each vector count that has a kernel of its own beyond, full, and the
    // first that has none.
    for (size_t j = 11; j <= 21; ++j)
        bits.push_back(416 * j - 54);
    bits.push_back(largest);
    return bits;
}

// Two halves of about the same time, so that they run side by side.
TEST_P(FirstRoundTest, CraftedModuliAndBasesTo3584Bits)
{
    crafted(3, 3584);
    EXPECT_GT(failed, 200u);
}

TEST_P(FirstRoundTest, CraftedModuliAndBasesAbove3584Bits)
{
    crafted(3585, row().max_bits);
    EXPECT_GT(failed, 200u);
}

void FirstRoundTest::crafted(size_t from, size_t to)
{
    for (size_t b : bit_lengths(row().max_bits)) {
        if (b < from || b > to)
            continue;
        // A round costs some b multiplications: above 1024 bits each
        // modulus takes 2 or 3, n-2 or n-1 (by turns) and a random base;
        // beyond 70 limbs only a random modulus and d = 1 do, on 2 and n-1.
        const bool large = b > 64 * 70;
        const auto check = [&](const char* what) {
            mpz_setbit(n, 0);
            std::vector<std::string> bases = bases_of(b > 1024 ? 1 : 3);
            if (large)
                bases = {bases[0], bases[3]};
            else if (b > 1024)
                bases = {bases[b % 2], bases[2 + (b / 2) % 2], bases[4]};
            compare(bases, what);
        };
        for (const auto& [what, modulus] : crafted_moduli(b, state)) {
            if (large && what != "random" && what != "2^(b-1)+1")
                continue;
            mpz_set_str(n, modulus.c_str(), 10);
            check(what.c_str());
        }
    }
}

// The digit counts the product is held at: every one up to 24 (one to
// three vectors, each count of digits in the last), a full vector count
// and one digit past the one below for 4 to 40, 64 and 128 vectors (the
// largest size, 53090 bits, is 1022 digits), and every count of digits in
// the last of 21 vectors (the first past the fixed sizes).
std::vector<size_t> product_digit_counts()
{
    std::vector<size_t> counts;
    for (size_t l = 1; l <= 24; ++l)
        counts.push_back(l);
    for (size_t v = 4; v <= 40; ++v)
        for (size_t l : {8 * v - 7, 8 * v})
            counts.push_back(l);
    for (size_t l = 161; l <= 168; ++l)
        counts.push_back(l);
    for (size_t v : {64, 128})
        for (size_t l : {8 * v - 7, 8 * v})
            counts.push_back(l);
    return counts;
}

// (a*b + Q*m) / R with Q = -a*b/m mod R, R = 2^(52L): the one value that
// Montgomery's method with m = -1 mod 2^52 gives, reduced or not.
void montgomery_reference(mpz_t out, const mpz_t a, const mpz_t b, const mpz_t m, size_t digits)
{
    mpz_t r, inverse, q;
    mpz_inits(r, inverse, q, nullptr);
    mpz_setbit(r, 52 * digits);
    ASSERT_NE(mpz_invert(inverse, m, r), 0);
    mpz_mul(out, a, b);
    mpz_mul(q, out, inverse);
    mpz_neg(q, q);
    mpz_fdiv_r_2exp(q, q, 52 * digits);
    mpz_addmul(out, q, m);
    ASSERT_TRUE(mpz_divisible_2exp_p(out, 52 * digits));
    mpz_fdiv_q_2exp(out, out, 52 * digits);
    mpz_clears(r, inverse, q, nullptr);
}

// The product and the squaring at each digit count, on m = n = 2^b - 1
// (every digit of m all ones) and on a random m: a = 2m - 1 (just below
// 2m), R - 1 (every digit all ones, beyond 2m but exact where the result
// fits the vectors), a random value below 2m, and pairs of them.
TEST_P(FirstRoundTest, ProductAndSquaringOnTheirLargestDigits)
{
    if (!row().kernel.product)
        GTEST_SKIP() << row().name << " has no product of its own";
    mpz_t m, two_m, all_ones, random, out, expected;
    mpz_inits(m, two_m, all_ones, random, out, expected, nullptr);
    size_t cases = 0;
    for (size_t target : product_digit_counts())
        for (bool ones : {true, false}) {
            // n of 52L - 2 bits gives m (= n) of L digits; a random n of
            // 52L - 54 bits gives m of L digits or one fewer.
            if (52 * target < (ones ? 5 : 57))
                continue;
            const size_t b = std::min<size_t>(ones ? 52 * target - 2 : 52 * target - 54, row().largest_bits);
            if (ones) {
                mpz_set_ui(n, 0);
                mpz_setbit(n, b);
                mpz_sub_ui(n, n, 1);
            } else {
                mpz_urandomb(n, state, b);
                mpz_setbit(n, b - 1);
                mpz_setbit(n, 0);
            }
            uint64_t inverse = mpz_getlimbn(n, 0);
            for (int i = 0; i < 5; ++i)
                inverse *= 2 - mpz_getlimbn(n, 0) * inverse;
            mpz_mul_ui(m, n, (0 - inverse) & ((uint64_t{1} << 52) - 1));
            const size_t digits = (mpz_sizeinbase(m, 2) + 2 + 51) / 52;
            const size_t lanes = 8 * ((digits + 7) / 8);
            mpz_mul_2exp(two_m, m, 1);
            mpz_set_ui(all_ones, 0);
            mpz_setbit(all_ones, 52 * digits);
            mpz_sub_ui(all_ones, all_ones, 1);
            mpz_urandomm(random, state, two_m);
            mpz_sub_ui(two_m, two_m, 1);
            const std::pair<const __mpz_struct*, const __mpz_struct*> operands[] = {
                {two_m, two_m}, {all_ones, all_ones}, {random, random}, {two_m, random}, {all_ones, two_m}};
            for (const auto& [a, c] : operands)
                for (bool squaring : {true, false}) {
                    if (squaring && a != c)
                        continue;
                    montgomery_reference(expected, a, c, m, digits);
                    if (mpz_sizeinbase(expected, 2) > 52 * lanes)
                        continue;  // R - 1 squared where L fills the vectors
                    row().kernel.product(out, a, c, n, squaring);
                    ASSERT_EQ(mpz_cmp(out, expected), 0)
                        << (squaring ? "squaring" : "product") << ", " << digits << " digits, n = " << to_decimal(n)
                        << ", a = " << to_decimal(a) << ", b = " << to_decimal(c);
                    ++cases;
                }
        }
    EXPECT_GT(cases, 1000u);
    mpz_clears(m, two_m, all_ones, random, out, expected, nullptr);
}

// Primes pass every base, many after squarings (p = 3 * 2^k + 1 and random
// primes); n = p(2p-1) with p = 3 mod 4, both prime, passes about a quarter
// of all bases, so verdicts go both ways on the same n.
TEST_P(FirstRoundTest, PrimesAndManyLiarComposites)
{
    for (unsigned k : {5u, 30u, 66u, 189u, 534u}) {
        mpz_set_ui(n, 3);
        mpz_mul_2exp(n, n, k);
        mpz_add_ui(n, n, 1);
        ASSERT_NE(mpz_probab_prime_p(n, 30), 0);
        compare(bases_of(8), "3 * 2^k + 1");
    }
    for (size_t b : {40u, 100u, 416u, 1024u, 2048u}) {
        mpz_urandomb(n, state, b);
        mpz_setbit(n, b - 1);
        mpz_nextprime(n, n);
        compare(bases_of(8), "prime");
    }
    EXPECT_EQ(failed, 0u) << "a prime failed";
    const size_t prime_verdicts = passed;
    mpz_t p, q;
    mpz_init(p);
    mpz_init(q);
    for (size_t p_bits : {40u, 100u, 250u}) {
        many_liar_factor(p, p_bits);
        mpz_mul_2exp(q, p, 1);
        mpz_sub_ui(q, q, 1);
        mpz_mul(n, p, q);
        const size_t before = passed;
        compare(bases_of(200), "p(2p-1)");
        EXPECT_GT(passed - before, 10u) << p_bits << "-bit p: strong liars";
    }
    EXPECT_GT(failed, 300u);
    EXPECT_GT(passed, prime_verdicts);
    mpz_clear(q);
    mpz_clear(p);
}

}  // namespace
