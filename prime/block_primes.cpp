// The table of rows that turn bitset blocks into primes, and its portable
// row: each 32 bits give their primes by counting trailing zeros, six
// written without a branch on the bits (32 bits of the table hold 3.7
// primes on average) and a loop for any more.
#include "prime/block_primes.h"

#include "prime/cpu.h"

#include <iterator>

namespace {

constexpr int UNCONDITIONAL = 6;
static_assert(UNCONDITIONAL <= static_cast<int>(BLOCK_PRIMES_SLACK), "written past the last prime");

size_t block_primes_portable(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out)
{
    const uint32_t TOP = uint32_t{1} << 31;
    size_t written = 0;
    for (size_t b = 0; b < count; ++b) {
        uint32_t bits = blocks[b];
        const uint32_t base = first + 64 * static_cast<uint32_t>(b);
        // A slot written for used-up bits is written again by the next prime.
        for (int i = 0; i < UNCONDITIONAL; ++i) {
            out[written] = base + 2 * static_cast<uint32_t>(__builtin_ctz(bits | TOP));
            written += bits != 0;
            bits &= bits - 1;
        }
        for (; bits != 0; bits &= bits - 1)
            out[written++] = base + 2 * static_cast<uint32_t>(__builtin_ctz(bits));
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
