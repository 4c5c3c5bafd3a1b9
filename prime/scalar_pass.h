// The scalar pass of trial division (two primes to a 64-bit Montgomery step),
// built on every target and run where the vector pass is not;
// prime/scalar_pass.cpp says why its arithmetic gives the plain loop's answer.
#pragma once

#include "prime/scalar_table.h"

#include <gmp.h>

// True when no prime of scalar_table divides n. Precondition: scalar_table
// is built (build_scalar_table) and n is above every prime of it. A divisor
// ends the pass at the end of its group of eight pairs.
bool passes_scalar(const mpz_t n);
