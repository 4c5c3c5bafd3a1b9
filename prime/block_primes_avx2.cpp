// The AVX2 row of the bitset-to-primes step, for CPUs without AVX-512: as
// the portable row, each byte of a block gives its primes from a table of
// the 256 bytes' set bits, but the table holds each byte's positions as
// eight bytes (2 KiB) that one instruction widens to eight 32-bit lanes,
// added to the byte's first number and stored as one vector; the next
// byte's store writes over the lanes past its count. No branch on the bits.
#include "prime/block_primes.h"
#include "prime/crossovers.h"

#include "prime/variant_target.h"

namespace {

static_assert(8 <= BLOCK_PRIMES_SLACK, "a byte's eight lanes written past the last prime");

constexpr BytePositions<uint8_t> BYTE_POSITIONS = byte_positions<uint8_t>();

VARIANT_TARGET __m256i byte_numbers(unsigned value, __m256i first)
{
    const __m128i positions = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BYTE_POSITIONS.positions[value].data()));
    return _mm256_add_epi32(_mm256_cvtepu8_epi32(positions), first);
}

// Each block's four bytes are stored at offsets summed from their counts,
// and the end moves on by the block's bit count: one addition a block
// carried from one to the next, not one a byte.
VARIANT_TARGET size_t block_primes_avx2(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    const __m256i byte_span = _mm256_set1_epi32(16);
    const __m256i block_span = _mm256_set1_epi32(64);
    __m256i numbers = _mm256_set1_epi32(static_cast<int>(first));
    size_t written = 0;
    for (size_t b = 0; b < count; ++b) {
        const uint32_t bits = blocks[b];
        const unsigned byte0 = bits & 0xffu, byte1 = (bits >> 8) & 0xffu, byte2 = (bits >> 16) & 0xffu, byte3 = bits >> 24;
        const size_t at1 = BYTE_POSITIONS.counts[byte0];
        const size_t at2 = at1 + BYTE_POSITIONS.counts[byte1];
        const size_t at3 = at2 + BYTE_POSITIONS.counts[byte2];
        const __m256i numbers1 = _mm256_add_epi32(numbers, byte_span);
        const __m256i numbers2 = _mm256_add_epi32(numbers1, byte_span);
        const __m256i numbers3 = _mm256_add_epi32(numbers2, byte_span);
        uint32_t* const at = out + written;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), byte_numbers(byte0, numbers));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + at1), byte_numbers(byte1, numbers1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + at2), byte_numbers(byte2, numbers2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + at3), byte_numbers(byte3, numbers3));
        written += static_cast<size_t>(__builtin_popcount(bits));
        numbers = _mm256_add_epi32(numbers, block_span);
    }
    return written;
}

}  // namespace

extern const BlockPrimesVariant BLOCK_PRIMES_AVX2 = {"avx2", CPU_TARGET, BLOCK_PRIMES_AVX2_SIZES.min_bits,
                                                   BLOCK_PRIMES_AVX2_SIZES.max_bits, SIZE_MAX, block_primes_avx2};
