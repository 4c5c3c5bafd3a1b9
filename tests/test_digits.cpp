// A number's limbs as digits of r bits and back, held to GMP's own shifts:
// at every radix a kernel takes (26 to 28 and 52 bits) and a few around
// them, on random numbers, all ones and a top limb of 1 of 1 to 9 limbs,
// reading past the top (zero digits), and back from digits laid out with a
// stride, as the batches hold them.
#include "prime/digits.h"
#include "prime/random_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Digits, LimbsToDigitsAndBackAgreeWithGmp)
{
    gmp_randstate_t state;
    init_seeded_state(state, 29);
    mpz_t x, expected, back;
    mpz_inits(x, expected, back, nullptr);
    for (unsigned r : {1u, 25u, 26u, 27u, 28u, 32u, 51u, 52u, 53u, 63u}) {
        for (size_t limbs = 1; limbs <= 9; ++limbs) {
            for (int kind = 0; kind < 3; ++kind) {
                // Random, all ones, or a top limb of 1 above random limbs.
                const mp_bitcnt_t bits = 64 * limbs;
                if (kind == 0) {
                    mpz_urandomb(x, state, bits);
                } else if (kind == 1) {
                    mpz_ui_pow_ui(x, 2, bits);
                    mpz_sub_ui(x, x, 1);
                } else {
                    mpz_urandomb(x, state, bits - 64);
                    mpz_setbit(x, bits - 64);
                }
                const size_t size = mpz_size(x);
                const size_t count = (64 * size + r - 1) / r + 2;  // two digits past the top
                std::vector<uint64_t> digits(3 * count, 7);
                for (size_t i = 0; i < count; ++i) {
                    mpz_fdiv_q_2exp(expected, x, i * r);
                    mpz_fdiv_r_2exp(expected, expected, r);
                    const uint64_t digit = limb_digit(mpz_limbs_read(x), size, i, r);
                    ASSERT_EQ(digit, mpz_get_ui(expected)) << "r = " << r << ", digit " << i << " of " << size
                                                           << " limbs, kind " << kind;
                    digits[3 * i + 1] = digit;
                }
                set_from_digits(back, digits.data() + 1, count, 3, r);
                ASSERT_EQ(mpz_cmp(back, x), 0) << "r = " << r << ", " << size << " limbs, kind " << kind;
            }
        }
    }
    mpz_clears(x, expected, back, nullptr);
    gmp_randclear(state);
}

}  // namespace
