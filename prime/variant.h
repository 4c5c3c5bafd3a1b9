// A variant of an operation (the trial-division pass, the batched
// Miller-Rabin rounds, the first round, the bitset's blocks to primes): one
// row of the operation's table, which lists its variants fastest first and
// ends in the portable row, named "portable", that serves every size on
// every CPU. Every table speaks the same words, X standing for the
// operation (PASS, ROUNDS, FIRST_ROUND, BLOCK_PRIMES):
//   X_ROWS, X_ROW_COUNT  the rows, fastest first, X_PORTABLE last
//   x_row_runs(i)        whether this CPU runs row i
//   x_row(bits)          the row the operation takes for n of bits bits
//   x_choice             a row a test or benchmark picks in-process
// The operation takes the first row that this CPU runs and whose sizes
// (min_bits to max_bits, the crossovers of prime/crossovers.h) hold n. A
// choice, when set, is taken at every size its function serves (up to
// largest_bits), the portable row beyond.
#pragma once

#include "prime/cpu.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// What a row carries besides its function where the operation has nothing
// more (every table but the rounds', whose rows name their kernel).
struct NoKernel {
};

template <class Function, class Kernel = NoKernel>
struct Variant {
    const char* name;     // as the benchmarks and the kernel list print it
    const char* target;   // what its file is built for (prime/cpu.h); "" portable
    size_t min_bits;      // the sizes of n it is picked for, in bits
    size_t max_bits;
    size_t largest_bits;  // the largest n its function serves, in bits
    Function function;
    Kernel kernel = {};
};

// Whether this CPU runs each row of a table, asked again only when the CPU's
// features change (a test's fake, prime/cpu.h): the set's serial number in
// the high half, one bit per row in the low. Constant-initialised, so that a
// pick made while other files' statics are built (a benchmark's context)
// already works.
struct VariantRuns {
    std::atomic<uint64_t> asked{0};
};

template <class Row, size_t COUNT>
uint32_t variant_runs_mask(const Row* const (&rows)[COUNT], VariantRuns& runs)
{
    static_assert(COUNT <= 32, "one bit per row");
    const uint64_t serial = cpu_features_serial();
    const uint64_t asked = runs.asked.load(std::memory_order_relaxed);
    if (asked >> 32 == serial)
        return static_cast<uint32_t>(asked);
    uint32_t mask = 0;
    for (size_t i = 0; i < COUNT; ++i)
        mask |= uint32_t{cpu_runs(rows[i]->target)} << i;
    runs.asked.store(serial << 32 | mask, std::memory_order_relaxed);
    return mask;
}

template <class Row, size_t COUNT>
bool variant_runs(const Row* const (&rows)[COUNT], VariantRuns& runs, size_t i)
{
    return (variant_runs_mask(rows, runs) >> i) & 1;
}

// The first row of rows that runs here and is picked for bits; the last row
// serves every size on every CPU.
template <class Row, size_t COUNT>
const Row& pick_variant(const Row* const (&rows)[COUNT], VariantRuns& runs, size_t bits)
{
    const uint32_t mask = variant_runs_mask(rows, runs);
    for (size_t i = 0; i + 1 < COUNT; ++i)
        if ((mask >> i) & 1 && bits >= rows[i]->min_bits && bits <= rows[i]->max_bits)
            return *rows[i];
    return *rows[COUNT - 1];
}

// The row an operation takes: choice (if set) up to its largest size, the
// portable row beyond; else the pick.
template <class Row, size_t COUNT>
const Row& variant_row(const Row* const (&rows)[COUNT], VariantRuns& runs, const Row* choice, size_t bits)
{
    if (choice != nullptr)
        return bits <= choice->largest_bits ? *choice : *rows[COUNT - 1];
    return pick_variant(rows, runs, bits);
}
