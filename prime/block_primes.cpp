// The table of rows that turn bitset blocks into primes, and its portable
// row: each byte of a block gives its primes from a table of the 256 bytes'
// set bits (8 KiB), eight lanes written at once however few are set, the
// next byte's written over the lanes past them; no branch on the bits.
#include "prime/block_primes.h"

#include "prime/cpu.h"

#include <cstring>
#include <iterator>

namespace {

typedef uint32_t Eight __attribute__((vector_size(32)));
static_assert(8 <= BLOCK_PRIMES_SLACK, "a byte's eight lanes written past the last prime");

constexpr BytePositions<uint32_t> BYTE_POSITIONS = byte_positions<uint32_t>();

size_t block_primes_portable(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    size_t written = 0;
    for (size_t b = 0; b < count; ++b) {
        const uint32_t bits = blocks[b];
        const uint32_t base = first + 64 * static_cast<uint32_t>(b);
        for (unsigned byte = 0; byte < 4; ++byte) {
            const unsigned value = (bits >> (8 * byte)) & 0xffu;
            Eight primes;
            std::memcpy(&primes, BYTE_POSITIONS.positions[value].data(), sizeof primes);
            primes += base + 16 * byte;
            std::memcpy(out + written, &primes, sizeof primes);
            written += BYTE_POSITIONS.counts[value];
        }
    }
    return written;
}

VariantRuns runs;

}  // namespace

extern const BlockPrimesVariant BLOCK_PRIMES_PORTABLE = {"portable", "", 0, SIZE_MAX, SIZE_MAX, block_primes_portable};

const BlockPrimesVariant* const BLOCK_PRIMES_ROWS[] = {
#if PRIMESEARCH_HAVE_BLOCK_PRIMES_VBMI2
    &BLOCK_PRIMES_VBMI2,
#endif
#if PRIMESEARCH_HAVE_BLOCK_PRIMES_AVX512
    &BLOCK_PRIMES_AVX512,
#endif
#if PRIMESEARCH_HAVE_BLOCK_PRIMES_AVX2
    &BLOCK_PRIMES_AVX2,
#endif
    &BLOCK_PRIMES_PORTABLE,
};
const size_t BLOCK_PRIMES_ROW_COUNT = std::size(BLOCK_PRIMES_ROWS);

const BlockPrimesVariant* block_primes_choice = nullptr;

bool block_primes_row_runs(size_t i)
{
    return variant_runs(BLOCK_PRIMES_ROWS, runs, i);
}

const BlockPrimesVariant& block_primes_row(size_t bits)
{
    return variant_row(BLOCK_PRIMES_ROWS, runs, block_primes_choice, bits);
}
