// The vector pass of trial division (AVX2 and FMA, four primes to a vector
// of doubles), built into every x86-64 binary beside the scalar pass and
// run only on a CPU that has both; prime/vector_pass.cpp says why its
// double arithmetic is exact.
#pragma once

#include "prime/vector_table.h"

#include <gmp.h>

// Whether this build carries the vector pass and this CPU runs it; the CPU
// is asked once.
bool cpu_runs_vector_pass();

// True when no prime of table divides n. Precondition: cpu_runs_vector_pass(),
// every prime of table is odd and below 2^27, and n is above every one of
// them. A divisor ends the pass at the end of its block of 48 primes.
bool passes_vector(const VectorTable& table, const mpz_t n);
