// The AVX-512 IFMA kernel of the vector exponentiation: Montgomery
// multiplication of four numbers in digits of 52 bits (prime/ifma_powm.cpp
// states why it is exact). The schedule, the bases and the verdicts are
// prime/vector_powm.cpp's.
#pragma once

#include "prime/vector_powm.h"

constexpr unsigned IFMA_RADIX_BITS = 52;
// The most digits a number may have: a column's sum stays below 2^64.
constexpr size_t IFMA_MAX_DIGITS = 1022;

// Whether this build carries the kernel and this CPU runs it (AVX-512 IFMA
// and VL); the CPU is asked once.
bool cpu_runs_ifma_powm();

void ifma_multiply(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b);
void ifma_square(VectorPowm& k, Lanes* out, const Lanes* a);
