// Numbers that trial division must pass, for the tests of both passes and
// for the benchmarks: random primes above the table, products of them, and
// one prime of each size fixed by the size alone.
#pragma once

#include <gmp.h>

// A random prime of exactly bits bits, at least 100000007 (28 <= bits; up to
// some 600 bits GMP finds one quickly enough for a test).
void random_prime(mpz_t q, int bits, gmp_randstate_t state);

// A product of random primes above the table with bits bits, give or take a
// few (bits >= 28): no prime of the table divides it.
void survivor(mpz_t c, int bits, gmp_randstate_t state);

// Sets n to a prime of exactly size bits (size >= 32), the same for the same
// size in every process: a survivor that costs a full pass.
void survivor_of_size(mpz_t n, int size);
