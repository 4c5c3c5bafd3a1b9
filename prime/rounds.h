// The batched Miller-Rabin rounds: the table of their variants, fastest
// first (prime/miller_rabin.cpp holds it). A row's kernel takes the rounds
// after a candidate's first in batches of kernel->lanes bases; the last
// row, GMP, has no kernel: the one-round loop itself serves every size.
#pragma once

#include "prime/batch_powm.h"
#include "prime/variant.h"

using RoundsVariant = Variant<const BatchKernel*>;

// The rows, each defined in the file of its instruction set (listed where
// the build has it, PRIMESEARCH_HAVE_ROUNDS_<NAME>).
extern const RoundsVariant ROUNDS_IFMA512;  // 8 bases, AVX-512 IFMA, 512-bit vectors
extern const RoundsVariant ROUNDS_IFMA256;  // 4 bases, AVX-512 IFMA on 256-bit vectors
extern const RoundsVariant ROUNDS_AVX2;     // 4 bases, AVX2
extern const RoundsVariant ROUNDS_GMP;      // the one-round loop

// The table in the order the rows are tried, ending in ROUNDS_GMP.
extern const RoundsVariant* const ROUNDS_TABLE[];
extern const size_t ROUNDS_TABLE_SIZE;

// Whether this CPU runs rows[i], asked once at start-up.
bool rounds_row_runs(size_t i);
// The row miller_rabin takes for n of bits bits: rounds_choice if set (at
// every size up to its kernel's largest, GMP beyond), else the table's pick.
const RoundsVariant& rounds_row(size_t bits);
// A row picked by a test or benchmark in the same binary (one the CPU
// runs), or nullptr for the table's pick; written only before any search
// starts.
extern const RoundsVariant* rounds_choice;
