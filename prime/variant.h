// A variant of an operation (the trial-division pass, the batched
// Miller-Rabin rounds, the first round): one row of the operation's table,
// which lists its variants fastest first and ends in the portable row that
// serves every size. The operation takes the first row that this CPU runs
// and whose sizes hold n; a test or benchmark may pick any row the CPU runs.
#pragma once

#include "prime/cpu.h"

#include <cstddef>
#include <cstdint>

template <class Function>
struct Variant {
    const char* name;    // as the benchmarks and the kernel list print it
    const char* target;  // what its file is built for (prime/cpu.h); "" portable
    size_t min_bits;     // the sizes of n it serves, in bits
    size_t max_bits;
    Function function;
};

// Whether this CPU runs each row of a table, asked once. Held as a
// function's own static by each dispatcher, so that a pick made while other
// files' statics are built (a benchmark's context) already sees it.
template <class Function, size_t COUNT>
struct VariantRuns {
    bool row[COUNT];
    explicit VariantRuns(const Variant<Function>* const (&rows)[COUNT])
    {
        for (size_t i = 0; i < COUNT; ++i)
            row[i] = cpu_runs(rows[i]->target);
    }
};

// The first row of rows[0..count) that runs here and serves bits; the last
// row must serve every size on every CPU.
template <class Function>
const Variant<Function>& pick_variant(const Variant<Function>* const* rows, size_t count,
                                      const bool* runs, size_t bits)
{
    for (size_t i = 0; i + 1 < count; ++i)
        if (runs[i] && bits >= rows[i]->min_bits && bits <= rows[i]->max_bits)
            return *rows[i];
    return *rows[count - 1];
}
