// A number's 64-bit limbs read as digits of r bits (r < 64), the way every
// vector kernel takes its operands: the passes' 52-bit chunks, the batched
// exponentiation's digits of 26 to 52 bits, the first round's 52-bit
// digits; and the way back. Written once, held to GMP's own shifts
// (tests/test_digits.cpp).
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "digits are read from 64-bit limbs");

// Digit i of the size limbs (least significant first), 0 above them.
inline uint64_t limb_digit(const mp_limb_t* limbs, size_t size, size_t i, unsigned r)
{
    const size_t bit = i * r;
    const size_t limb = bit / 64;
    const unsigned shift = bit % 64;
    uint64_t digit = limb < size ? limbs[limb] >> shift : 0;
    if (shift + r > 64 && limb + 1 < size)
        digit |= limbs[limb + 1] << (64 - shift);
    return digit & ((uint64_t{1} << r) - 1);
}

// x = the count digits of r bits at digits[0], digits[stride], ...
inline void set_from_digits(mpz_t x, const uint64_t* digits, size_t count, size_t stride, unsigned r)
{
    const size_t size = (count * r + 63) / 64;
    mp_limb_t* limbs = mpz_limbs_write(x, static_cast<mp_size_t>(size));
    std::fill(limbs, limbs + size, mp_limb_t{0});
    for (size_t j = 0; j < count; ++j) {
        const size_t bit = j * r;
        const uint64_t digit = digits[j * stride];
        limbs[bit / 64] |= digit << (bit % 64);
        if (bit % 64 + r > 64)
            limbs[bit / 64 + 1] |= digit >> (64 - bit % 64);
    }
    mpz_limbs_finish(x, static_cast<mp_size_t>(size));
}
