// The AVX-512 row of the bitset-to-primes step: each 16 bits of a block
// select, by one compress instruction, their numbers from a vector of the
// sixteen odd numbers they stand for, stored whole at the end of what is
// written so far; the bit count moves the end on. No branch on the bits.
#include "prime/block_primes.h"
#include "prime/crossovers.h"

#include "prime/variant_target.h"

namespace {

VARIANT_TARGET size_t block_primes_avx512(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    const __m512i steps = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i half_span = _mm512_set1_epi32(32);
    __m512i numbers = _mm512_add_epi32(steps, _mm512_set1_epi32(static_cast<int>(first)));
    size_t written = 0;
    for (size_t b = 0; b < count; ++b) {
        const uint32_t bits = blocks[b];
        const __mmask16 low = static_cast<__mmask16>(bits);
        const __mmask16 high = static_cast<__mmask16>(bits >> 16);
        _mm512_storeu_si512(out + written, _mm512_maskz_compress_epi32(low, numbers));
        written += static_cast<size_t>(__builtin_popcount(low));
        numbers = _mm512_add_epi32(numbers, half_span);
        _mm512_storeu_si512(out + written, _mm512_maskz_compress_epi32(high, numbers));
        written += static_cast<size_t>(__builtin_popcount(high));
        numbers = _mm512_add_epi32(numbers, half_span);
    }
    return written;
}

}  // namespace

extern const BlockPrimesVariant BLOCK_PRIMES_AVX512 = {"avx512", CPU_TARGET, BLOCK_PRIMES_AVX512_SIZES.min_bits,
                                                     BLOCK_PRIMES_AVX512_SIZES.max_bits, SIZE_MAX, block_primes_avx512};
