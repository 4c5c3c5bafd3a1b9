// Candidates for the benchmarks: a survivor of trial division (a prime) of an
// exact bit length, and the table built once per benchmark process.
#pragma once

#include <gmp.h>

// Sets n to a prime of exactly size bits (size >= 32), fixed by size alone.
void survivor_of_size(mpz_t n, int size);

// Builds the table with init_small_primes unless it is built already.
void ensure_table();
