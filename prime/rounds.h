// The batched Miller-Rabin rounds: the table of their variants, fastest
// first (prime/variant.h; prime/miller_rabin.cpp holds it). A row's
// function runs the rounds after a candidate's first, which passed; a
// vector row runs them in batches of kernel->lanes bases on its kernel, and
// the last row, the portable one, is GMP's one-round loop.
#pragma once

#include "prime/batch_powm.h"
#include "prime/variant.h"

#include <gmp.h>

struct MillerRabin;

// Rounds 2 to mr_rounds on n, ctx prepared for n and its first round
// passed; the same verdict and base state left behind as the one-round loop.
using RoundsFunction = bool (*)(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);
// kernel: the batched exponentiation a vector row runs on, for the tests
// and benchmarks that call it directly; nullptr on the portable row.
using RoundsVariant = Variant<RoundsFunction, const BatchKernel*>;

// The rows, each defined in the file of its instruction set (listed where
// the build has it, PRIMESEARCH_HAVE_ROUNDS_<NAME>).
extern const RoundsVariant ROUNDS_IFMA512;   // 8 bases, AVX-512 IFMA, 512-bit vectors
extern const RoundsVariant ROUNDS_IFMA256;   // 4 bases, AVX-512 IFMA on 256-bit vectors
extern const RoundsVariant ROUNDS_AVX512;    // 8 bases, AVX-512F without IFMA
extern const RoundsVariant ROUNDS_AVX2;      // 4 bases, AVX2
extern const RoundsVariant ROUNDS_PORTABLE;  // the one-round loop

// The rows in the order they are tried, ending in ROUNDS_PORTABLE.
extern const RoundsVariant* const ROUNDS_ROWS[];
extern const size_t ROUNDS_ROW_COUNT;

// Whether this CPU runs row i of ROUNDS_ROWS.
bool rounds_row_runs(size_t i);
// The row miller_rabin takes for n of bits bits.
const RoundsVariant& rounds_row(size_t bits);
// A row a test or benchmark picks in-process (one the CPU runs), or nullptr
// for the CPU's pick; written only before any search starts.
extern const RoundsVariant* rounds_choice;

// The rounds after the first in batches of kernel.lanes on kernel, ctx
// prepared for n and its first round passed (n of up to
// kernel.largest_bits). Precondition: the CPU runs the kernel.
bool batched_rounds(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, const BatchKernel& kernel);

// A vector row's function: batched_rounds on KERNEL.
template <const BatchKernel& KERNEL>
bool rounds_on(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    return batched_rounds(ctx, state, n, KERNEL);
}
