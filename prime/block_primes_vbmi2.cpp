// The AVX-512 VBMI2 row of the bitset-to-primes step: 64 bits of two blocks
// select, by one byte compress, the positions of their set bits from a
// vector of 0 to 63, in order; the first 16 positions are widened to 32
// bits, doubled and added to the pair's first odd number, and stored whole
// at the end of what is written so far. A pair holds 7.4 primes on
// average and more than 16 only among the smallest numbers, where a short
// loop stores the rest. One compress per two blocks where the 32-bit
// compress of prime/block_primes_avx512.cpp needs four.
#include "prime/block_primes.h"
#include "prime/crossovers.h"

#include "prime/variant_target.h"

namespace {

constexpr size_t VECTOR_PRIMES = 16;
static_assert(VECTOR_PRIMES <= BLOCK_PRIMES_SLACK, "written past the last prime");

VARIANT_TARGET __m512i numbers(__m128i positions, __m512i first)
{
    const __m512i wide = _mm512_maskz_cvtepu8_epi32(0xffff, positions);
    return _mm512_add_epi32(first, _mm512_add_epi32(wide, wide));
}

VARIANT_TARGET size_t block_primes_vbmi2(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    alignas(64) static constexpr uint8_t POSITIONS[64] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    const __m512i positions = _mm512_load_si512(POSITIONS);
    size_t written = 0;
    for (size_t b = 0; b < count; b += 2) {
        uint64_t bits = blocks[b];
        if (b + 1 < count)
            bits |= uint64_t{blocks[b + 1]} << 32;
        const __m512i set = _mm512_maskz_compress_epi8(bits, positions);
        const __m512i base = _mm512_set1_epi32(static_cast<int>(first + 64 * static_cast<uint32_t>(b)));
        const size_t n = static_cast<size_t>(__builtin_popcountll(bits));
        _mm512_storeu_si512(out + written, numbers(_mm512_maskz_extracti32x4_epi32(0xf, set, 0), base));
        if (n > VECTOR_PRIMES) {
            alignas(64) uint8_t spill[64];
            _mm512_store_si512(spill, set);
            for (size_t j = VECTOR_PRIMES; j < n; j += VECTOR_PRIMES)
                _mm512_storeu_si512(out + written + j,
                                    numbers(_mm_loadu_si128(reinterpret_cast<const __m128i*>(spill + j)), base));
        }
        written += n;
    }
    return written;
}

}  // namespace

extern const BlockPrimesVariant BLOCK_PRIMES_VBMI2 = {"vbmi2", CPU_TARGET, BLOCK_PRIMES_VBMI2_SIZES.min_bits,
                                                     BLOCK_PRIMES_VBMI2_SIZES.max_bits, SIZE_MAX, block_primes_vbmi2};
