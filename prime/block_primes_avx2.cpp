// The AVX2 row of the bitset-to-primes step, for CPUs without AVX-512: as
// the portable row, each byte of a block gives its primes from a table of
// the 256 bytes' set bits, but the table holds each byte's positions as
// eight bytes (2 KiB) that one instruction widens to eight 32-bit lanes,
// added to the byte's first number and stored as one vector; the next
// byte's store writes over the lanes past its count. No branch on the bits.
#include "prime/block_primes.h"
#include "prime/crossovers.h"

#include "prime/variant_target.h"

#include <array>

namespace {

static_assert(8 <= BLOCK_PRIMES_SLACK, "a byte's eight lanes written past the last prime");

// For each byte value, 2i for each of its set bits i in ascending order,
// one byte each, then zeros; and how many bits are set.
struct BytePositions {
    std::array<std::array<uint8_t, 8>, 256> positions{};
    std::array<uint8_t, 256> counts{};
};

constexpr BytePositions byte_positions()
{
    BytePositions table;
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((byte >> bit) & 1u)
                table.positions[byte][table.counts[byte]++] = static_cast<uint8_t>(2 * bit);
    return table;
}

constexpr BytePositions BYTE_POSITIONS = byte_positions();

VARIANT_TARGET size_t block_primes_avx2(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    const __m256i byte_span = _mm256_set1_epi32(16);
    __m256i numbers = _mm256_set1_epi32(static_cast<int>(first));
    size_t written = 0;
    for (size_t b = 0; b < count; ++b) {
        const uint32_t bits = blocks[b];
        for (unsigned byte = 0; byte < 4; ++byte) {
            const unsigned value = (bits >> (8 * byte)) & 0xffu;
            const __m128i positions = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(BYTE_POSITIONS.positions[value].data()));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written),
                                _mm256_add_epi32(_mm256_cvtepu8_epi32(positions), numbers));
            written += BYTE_POSITIONS.counts[value];
            numbers = _mm256_add_epi32(numbers, byte_span);
        }
    }
    return written;
}

}  // namespace

extern const BlockPrimesVariant BLOCK_PRIMES_AVX2 = {"avx2", CPU_TARGET, BLOCK_PRIMES_AVX2_SIZES.min_bits,
                                                   BLOCK_PRIMES_AVX2_SIZES.max_bits, SIZE_MAX, block_primes_avx2};
