// The search methods. Each draws candidates from a state seeded with seed,
// tests them with the probable-prime test, swaps the prime it accepts into
// result (the caller's initialised integer) and returns the number of
// candidates drawn. A count of 0 means this process holds no result.
// Precondition: the small-prime table is built and mr_rounds is set.
#pragma once

#include <gmp.h>

#include <cstdint>

// One loop on the calling thread.
uint32_t search_simple(int seed, mpz_t result, int size);

// One OpenMP parallel region of the runtime's default team size.
uint32_t search_omp(int seed, mpz_t result, int size);
