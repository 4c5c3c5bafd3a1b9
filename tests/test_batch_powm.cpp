// The batched exponentiation held to GMP: powers against mpz_powm and round
// verdicts against strong_probable_prime, on moduli of every bit length
// from 3 to 130 and of limb counts to 70 (random, 2^b-1, 2^b-3, 2^(b-1)+1
// whose n-1 has odd part 1, a top limb of 1) and odd bit lengths between, up
// to each kernel's largest, with the bases 0, 1, 2, 3, n-2, n-1 and random
// ones in every lane; and each kernel's squaring and multiplication, digit
// for digit, on crafted digits. Every row of the rounds' table with a kernel
// is held to GMP; one the CPU lacks is skipped.
#include "prime/digits.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/rounds.h"
#include "tests/oracles.h"
#include "tests/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class BatchPowmTest : public RowTest<RoundsVariant> {
protected:
    void set_up_row() override
    {
        init_seeded_state(state, 16);
        mpz_init(e);
        for (mpz_t& x : result)
            mpz_init(x);
    }
    void tear_down_row() override
    {
        for (mpz_t& x : result)
            mpz_clear(x);
        mpz_clear(e);
        gmp_randclear(state);
    }
    const BatchKernel& row_kernel() const { return *row().kernel; }
    size_t lanes() const { return row_kernel().lanes; }
    gmp_randstate_t state;
    BatchPowm kernel;
    mpz_t e;
    mpz_t result[MAX_LANES];
};

// Bit lengths: every one from 3 to 130, then for each limb count m up to 70
// the full 64m bits, 64m-31 between, and 64m-63 (a top limb of 1); and the
// largest sizes of the radices 2^28 and 2^27, where a column's sum comes
// closest to 2^64, with the first sizes of the next radix, and 7138 bits,
// which 2^28 would overflow (with 2^b-1 and the base n-1) had its bound
// been taken twice as large; 16384 bits, and the kernel's largest (for
// 52-bit digits 53090 bits, 1022 digits, a column's sum nearest 2^64).
std::vector<size_t> bit_lengths(size_t largest)
{
    std::vector<size_t> bits = limb_bit_lengths();
    bits.insert(bits.end(), {3554, 3555, 7138, 13795, 13796, 16384, largest});
    return bits;
}

// The crafted bases first, then random ones, 2 * lanes in all.
std::vector<std::string> bases_of(const mpz_t n, gmp_randstate_t state, size_t lanes)
{
    std::vector<std::string> bases;
    mpz_t b;
    mpz_init(b);
    for (unsigned small : {0u, 1u, 2u, 3u})
        if (mpz_cmp_ui(n, small) > 0) {
            mpz_set_ui(b, small);
            bases.push_back(to_decimal(b));
        }
    for (unsigned below : {1u, 2u}) {
        mpz_sub_ui(b, n, below);
        bases.push_back(to_decimal(b));
    }
    while (bases.size() < 2 * lanes) {
        mpz_urandomm(b, state, n);
        bases.push_back(to_decimal(b));
    }
    mpz_clear(b);
    return bases;
}

// Montgomery's reduction by GMP: (x*y + q*m)/R mod R with q = -x*y/m mod R,
// R = 2^bits.
void redc(mpz_t out, const mpz_t x, const mpz_t y, const mpz_t m, mp_bitcnt_t bits)
{
    mpz_t r, q;
    mpz_init(r);
    mpz_init(q);
    mpz_setbit(r, bits);
    mpz_invert(q, m, r);
    mpz_mul(out, x, y);
    mpz_mul(q, q, out);
    mpz_neg(q, q);
    mpz_fdiv_r_2exp(q, q, bits);
    mpz_addmul(out, q, m);
    mpz_fdiv_q_2exp(out, out, bits);
    mpz_fdiv_r_2exp(out, out, bits);
    mpz_clear(q);
    mpz_clear(r);
}

// The values of a lane: x given m (of L digits of r bits), R = 2^(rL) and
// the lane, every lane's its own.
using LaneValue = void (*)(mpz_t x, const mpz_t m, mp_bitcnt_t rl, size_t lane, gmp_randstate_t state);

INSTANTIATE_ROW_TESTS(BatchPowmTest, fast_rows(ROUNDS_ROWS, ROUNDS_ROW_COUNT));

TEST_P(BatchPowmTest, PowersAgreeWithMpzPowm)
{
    mpz_t n, expected;
    mpz_init(n);
    mpz_init(expected);
    size_t compared = 0;
    for (size_t bits : bit_lengths(row_kernel().largest_bits)) {
        for (const auto& [what, text] : crafted_moduli(bits, state)) {
            mpz_set_str(n, text.c_str(), 10);
            // A random odd exponent of 1 to 160 bits: the multiplication at
            // every size, and windows of every shape.
            mpz_urandomb(e, state, 1 + bits % 160);
            mpz_setbit(e, 0);
            batch_powm_prepare(kernel, n, e, 1, row_kernel());
            const std::vector<std::string> bases = bases_of(n, state, lanes());
            std::vector<std::string> powers;
            for (const std::string& base : bases) {
                mpz_set_str(expected, base.c_str(), 10);
                mpz_powm(expected, expected, e, n);
                powers.push_back(to_decimal(expected));
            }
            // Each base in every lane, one call per shift, up to 70 limbs;
            // above, where a call is slow, two calls, each base in one lane.
            const size_t step = bits <= 64 * 70 ? 1 : lanes();
            for (size_t first = 0; first < bases.size(); first += step) {
                for (size_t lane = 0; lane < lanes(); ++lane)
                    mpz_set_str(kernel.base[lane], bases[(first + lane) % bases.size()].c_str(), 10);
                batch_powm(kernel, result);
                for (size_t lane = 0; lane < lanes(); ++lane) {
                    const size_t i = (first + lane) % bases.size();
                    ASSERT_EQ(to_decimal(result[lane]), powers[i])
                        << what << " n = " << text << " base " << bases[i] << " e = " << to_decimal(e) << " lane "
                        << lane;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 10000u);
    mpz_clear(expected);
    mpz_clear(n);
}

// Full-length exponents: the odd part of n-1 for random n at limb counts
// spread from 1 to 70, and e = 1.
TEST_P(BatchPowmTest, FullLengthExponents)
{
    mpz_t n, expected, base[MAX_LANES];
    mpz_init(n);
    mpz_init(expected);
    for (size_t bits : {33u, 64u, 65u, 127u, 192u, 320u, 512u, 833u, 1344u, 2048u, 2177u, 3520u, 3554u,
                        3555u, 3584u, 4480u}) {
        mpz_urandomb(n, state, bits);
        mpz_setbit(n, bits - 1);
        mpz_setbit(n, 0);
        mpz_sub_ui(e, n, 1);
        mpz_tdiv_q_2exp(e, e, mpz_scan1(e, 0));
        for (int exponent_one = 0; exponent_one < 2; ++exponent_one) {
            if (exponent_one)
                mpz_set_ui(e, 1);
            batch_powm_prepare(kernel, n, e, 1, row_kernel());
            for (size_t lane = 0; lane < lanes(); ++lane)
                mpz_urandomm(kernel.base[lane], state, n);
            for (size_t lane = 0; lane < lanes(); ++lane)
                mpz_init_set(base[lane], kernel.base[lane]);
            batch_powm(kernel, result);
            for (size_t lane = 0; lane < lanes(); ++lane) {
                mpz_powm(expected, base[lane], e, n);
                EXPECT_EQ(mpz_cmp(result[lane], expected), 0) << bits << " bits, lane " << lane;
                mpz_clear(base[lane]);
            }
        }
    }
    mpz_clear(expected);
    mpz_clear(n);
}

// Round verdicts: every lane decides as the one-round loop does, for each
// count of lanes in use; the moduli include primes (every base passes, some
// after squarings) and 2^(b-1)+1 (d = 1, up to b-2 squarings).
TEST_P(BatchPowmTest, RoundVerdictsAgreeWithStrongProbablePrime)
{
    MillerRabin reference;
    mpz_t n;
    mpz_init(n);
    // Every size to 130 bits, then a spread: the powers test takes every
    // size, and what a verdict adds does not depend on the size.
    std::vector<std::string> moduli;
    std::vector<size_t> sizes;
    for (size_t bits = 3; bits <= 130; ++bits)
        sizes.push_back(bits);
    for (size_t bits : {192u, 255u, 256u, 257u, 511u, 575u, 1024u, 1537u})
        sizes.push_back(bits);
    for (size_t bits : sizes)
        for (const auto& m : crafted_moduli(bits, state))
            moduli.push_back(m.second);
    // Primes with many factors 2 in p-1, and random primes up to 1024 bits.
    for (unsigned k : {5u, 12u, 30u, 66u, 189u}) {
        mpz_set_ui(n, 3);
        mpz_mul_2exp(n, n, k);
        mpz_add_ui(n, n, 1);
        moduli.push_back(to_decimal(n));
    }
    for (size_t bits : {40u, 100u, 300u, 1024u}) {
        mpz_urandomb(n, state, bits);
        mpz_setbit(n, bits - 1);
        mpz_nextprime(n, n);
        moduli.push_back(to_decimal(n));
    }
    size_t passed = 0, failed = 0;
    for (const std::string& text : moduli) {
        mpz_set_str(n, text.c_str(), 10);
        if (mpz_cmp_ui(n, 5) < 0)
            continue;
        miller_rabin_prepare(reference, n);
        batch_powm_prepare(kernel, n, reference.d, reference.s, row_kernel());
        std::vector<std::string> bases = bases_of(n, state, lanes());
        bases.erase(bases.begin(), bases.begin() + 2);  // 0 and 1: no base of a round
        std::vector<bool> expected;
        for (const std::string& base : bases) {
            mpz_set_str(reference.x, base.c_str(), 10);
            expected.push_back(strong_probable_prime(reference, n));
            (expected.back() ? passed : failed) += 1;
        }
        for (size_t count = 1; count <= lanes(); ++count) {
            for (size_t first = 0; first < bases.size(); first += count) {
                for (size_t lane = 0; lane < count; ++lane)
                    mpz_set_str(kernel.base[lane], bases[(first + lane) % bases.size()].c_str(), 10);
                bool passes[MAX_LANES];
                batch_rounds(kernel, count, passes);
                for (size_t lane = 0; lane < count; ++lane)
                    ASSERT_EQ(passes[lane], expected[(first + lane) % bases.size()])
                        << "n = " << text << " base " << bases[(first + lane) % bases.size()] << " lane "
                        << lane << " of " << count;
            }
        }
    }
    EXPECT_GT(passed, 500u);
    EXPECT_GT(failed, 500u);
    mpz_clear(n);
}

// The kernel's squaring, and its multiplication, against Montgomery's
// reduction by GMP, digit for digit, in every lane at once, each lane's
// value its own: the squaring's doubled halves, its diagonal and its split
// into steps and high rows are checked where the powers may not reach
// them, digits of 2^r - 1 and values just below 2m, at every digit count
// to 27 (IFMA; odd and even) and at 2048, 4096, 8192 bits and the kernel's
// largest size. Beyond 2m (digits all ones, random digits) the result
// leaves the kernel's contract, but not its bounds, which hold for any
// digits below 2^r: the kernels still compute the reduction, modulo R.
TEST_P(BatchPowmTest, SquaresAndProductsAgreeWithGmpDigitForDigit)
{
    const std::pair<const char*, LaneValue> values[] = {
        {"digits all 2^r-1 (R-1-lane)",
         [](mpz_t x, const mpz_t, mp_bitcnt_t rl, size_t lane, gmp_randstate_t) {
             mpz_set_ui(x, 0);
             mpz_setbit(x, rl);
             mpz_sub_ui(x, x, 1 + lane);
         }},
        {"just below 2m (2m-1-lane)",
         [](mpz_t x, const mpz_t m, mp_bitcnt_t, size_t lane, gmp_randstate_t) {
             mpz_mul_2exp(x, m, 1);
             mpz_sub_ui(x, x, 1 + lane);
         }},
        {"random below 2m",
         [](mpz_t x, const mpz_t m, mp_bitcnt_t, size_t, gmp_randstate_t state) {
             mpz_mul_2exp(x, m, 1);
             mpz_urandomm(x, state, x);
         }},
        {"random digits",
         [](mpz_t x, const mpz_t, mp_bitcnt_t rl, size_t, gmp_randstate_t state) { mpz_urandomb(x, state, rl); }},
    };
    std::vector<size_t> sizes = {2048, 4096, 8192, row_kernel().largest_bits};
    for (size_t bits = 3; bits <= 1300; bits += 47)
        sizes.push_back(bits);
    mpz_t n, x[MAX_LANES], expected, got;
    mpz_init(n);
    mpz_init(expected);
    mpz_init(got);
    for (mpz_t& v : x)
        mpz_init(v);
    size_t compared = 0;
    for (size_t bits : sizes) {
        const unsigned r = row_kernel().radix_bits(bits);
        // A random odd n, and n = 2^(r*k) - 1, which is its own m: digits
        // of 2^r - 1 below two zero digits.
        for (int all_ones = 0; all_ones < 2; ++all_ones) {
            if (all_ones) {
                mpz_set_ui(n, 0);
                mpz_setbit(n, (bits < r ? r : bits / r * r));
                mpz_sub_ui(n, n, 1);
            } else {
                mpz_urandomb(n, state, bits);
                mpz_setbit(n, bits - 1);
                mpz_setbit(n, 0);
            }
            mpz_set_ui(e, 1);
            batch_powm_prepare(kernel, n, e, 1, row_kernel());
            const size_t l = kernel.digits, w = lanes(), guard = POWM_GUARD * w;
            const mp_bitcnt_t rl = kernel.radix_bits * l;
            const size_t slot = (l + 2 * POWM_GUARD) * w;
            Words a(slot, 0), b(slot, 0), square(slot, 0), product(slot, 0);
            for (const auto& [what, value] : values) {
                for (size_t lane = 0; lane < w; ++lane) {
                    value(x[lane], kernel.multiple, rl, lane, state);
                    for (size_t j = 0; j < l; ++j)
                        a[guard + j * w + lane] =
                            limb_digit(mpz_limbs_read(x[lane]), mpz_size(x[lane]), j, kernel.radix_bits);
                }
                // The product of each lane's value by the next lane's.
                for (size_t lane = 0; lane < w; ++lane)
                    for (size_t j = 0; j < l; ++j)
                        b[guard + j * w + lane] = a[guard + j * w + (lane + 1) % w];
                row_kernel().square(kernel, square.data() + guard, a.data() + guard);
                row_kernel().multiply(kernel, product.data() + guard, a.data() + guard, b.data() + guard);
                for (size_t lane = 0; lane < w; ++lane) {
                    const std::string where = std::string(what) + (all_ones ? ", m of digits 2^r-1, " : ", ") +
                                              std::to_string(mpz_sizeinbase(n, 2)) + " bits, lane " +
                                              std::to_string(lane);
                    redc(expected, x[lane], x[lane], kernel.multiple, rl);
                    set_from_digits(got, square.data() + guard + lane, l, w, kernel.radix_bits);
                    ASSERT_EQ(to_decimal(got), to_decimal(expected)) << "square: " << where;
                    redc(expected, x[lane], x[(lane + 1) % w], kernel.multiple, rl);
                    set_from_digits(got, product.data() + guard + lane, l, w, kernel.radix_bits);
                    ASSERT_EQ(to_decimal(got), to_decimal(expected)) << "product: " << where;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 500u);
    for (mpz_t& v : x)
        mpz_clear(v);
    mpz_clear(got);
    mpz_clear(expected);
    mpz_clear(n);
}

}  // namespace
