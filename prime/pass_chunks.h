// What the passes on doubles share (prime/pass_avx2.cpp, prime/pass_neon.cpp,
// prime/pass_sve.cpp, whose tops give the exactness argument): n in 52-bit
// chunks, top first, each below 2^52 so that a double holds it exactly, and
// the argument's bounds at its worst prime, the largest below 2^PRIME_BITS.
#pragma once

#include "prime/digits.h"
#include "prime/prime_groups.h"

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int CHUNK_BITS = 52;
constexpr uint64_t CHUNK_MASK = (uint64_t{1} << CHUNK_BITS) - 1;
constexpr double TWO_52 = 4503599627370496.0;
// A top chunk below 2^26 goes into the first step unreduced: |w * B| stays
// below 2^26 * (p+1)/2 <= 2^52 for p < 2^27.
constexpr double SMALL_TOP = 67108864.0;

// The bounds at the worst prime: the remainder r and the balanced B, their
// product, x, and the unreduced top chunk.
constexpr bool odd_prime(uint64_t p)
{
    for (uint64_t d = 3; d * d <= p; d += 2)
        if (p % d == 0)
            return false;
    return p % 2 == 1;
}
constexpr uint64_t largest_prime_below(uint64_t limit)
{
    uint64_t p = limit - 1;
    while (!odd_prime(p))
        p -= 2;
    return p;
}
constexpr uint64_t WORST_PRIME = largest_prime_below(PRIME_LIMIT);
constexpr uint64_t LARGEST_R = (WORST_PRIME - 1) / 2 + 2;
constexpr uint64_t LARGEST_B = (WORST_PRIME + 1) / 2;
static_assert(WORST_PRIME == PRIME_LIMIT - 39, "the largest prime below 2^27");
static_assert(LARGEST_R * LARGEST_B <= (uint64_t{1} << 52) - (uint64_t{1} << 31), "|r * B| <= 2^52 - 2^31");
static_assert(LARGEST_R * LARGEST_B + CHUNK_MASK < (uint64_t{1} << 53) - (uint64_t{1} << 31),
              "|x| < 2^53 - 2^31, an integer a double holds");
static_assert(static_cast<uint64_t>(SMALL_TOP) * LARGEST_B <= (uint64_t{1} << 52), "an unreduced top chunk");

// n's chunks, top first, into chunks (grown as needed); returns how many.
inline size_t split_chunks(const mpz_t n, std::vector<double>& chunks)
{
    const size_t size = mpz_size(n);
    const mp_limb_t* limbs = mpz_limbs_read(n);
    const size_t count = (mpz_sizeinbase(n, 2) + CHUNK_BITS - 1) / CHUNK_BITS;
    if (chunks.size() < count)
        chunks.resize(count);
    for (size_t i = 0; i < count; ++i)
        chunks[count - 1 - i] = static_cast<double>(limb_digit(limbs, size, i, CHUNK_BITS));
    return count;
}
