// The first round on one number held to strong_probable_prime: the same
// verdict and the same value left in ctx.x (x = base^(d * 2^i) mod n where
// the round stopped), so a wrong digit anywhere shows. Moduli of every bit
// length 3 to 130, of 3 to 70 limbs (64m, 64m-31, 64m-63 bits), at every
// change of the digit and vector counts up to 4096 bits and at the largest
// size the row takes; random, 2^b-1, 2^b-3, 2^(b-1)+1 (d = 1, the most
// squarings) and a top limb of 1; bases 2, 3, n-2, n-1 and random ones;
// primes (every base passes) and n = p(2p-1), whose many strong liars give
// verdicts both ways. A row the CPU lacks is skipped.
#include "prime/cpu.h"
#include "prime/first_round.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The rows under test. A row's function serves every size from 3 bits to
// its row's largest, whatever the smallest its row is picked for.
struct Row {
    const FirstRoundVariant* variant;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.variant->name;
}

// Every row of the table but the last, the portable one (GMP's), which is
// the reference.
std::vector<Row> rows()
{
    std::vector<Row> out;
    for (size_t i = 0; i + 1 < FIRST_ROUND_ROW_COUNT; ++i)
        out.push_back({FIRST_ROUND_ROWS[i]});
    return out;
}

class FirstRoundTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (!cpu_runs(GetParam().variant->target))
            GTEST_SKIP() << "this CPU does not run " << GetParam().variant->name;
        init_seeded_state(state, 21);
        mpz_init(n);
    }
    void TearDown() override
    {
        if (!cpu_runs(GetParam().variant->target))
            return;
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
            ASSERT_EQ(GetParam().variant->function(ctx, n), verdict)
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

// A build without variants has no row but GMP's, which is the reference.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FirstRoundTest);
INSTANTIATE_TEST_SUITE_P(Rows, FirstRoundTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.variant->name);
                         });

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
    crafted(3585, GetParam().variant->max_bits);
    EXPECT_GT(failed, 200u);
}

void FirstRoundTest::crafted(size_t from, size_t to)
{
    for (size_t b : bit_lengths(GetParam().variant->max_bits)) {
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
