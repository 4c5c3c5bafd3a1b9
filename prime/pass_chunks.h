// n in 52-bit chunks, top first, as doubles: what the passes that work on
// doubles (prime/pass_avx2.cpp, prime/pass_neon.cpp, prime/pass_sve.cpp)
// read. Each chunk is below 2^52, so a double holds it exactly; the passes'
// bounds rest on that.
#pragma once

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

// Fills chunks (grown as needed) and returns how many there are.
inline size_t split_chunks(const mpz_t n, std::vector<double>& chunks)
{
    const size_t size = mpz_size(n);
    const mp_limb_t* limbs = mpz_limbs_read(n);
    const size_t count = (mpz_sizeinbase(n, 2) + CHUNK_BITS - 1) / CHUNK_BITS;
    if (chunks.size() < count)
        chunks.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = CHUNK_BITS * i;
        const size_t limb = bit / GMP_LIMB_BITS;
        const unsigned shift = bit % GMP_LIMB_BITS;
        uint64_t chunk = limbs[limb] >> shift;
        if (shift > GMP_LIMB_BITS - CHUNK_BITS && limb + 1 < size)
            chunk |= limbs[limb + 1] << (GMP_LIMB_BITS - shift);
        chunks[count - 1 - i] = static_cast<double>(chunk & CHUNK_MASK);
    }
    return count;
}
