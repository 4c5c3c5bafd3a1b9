// Numbers that trial division must pass: random primes above the table and
// products of them, for the tests of both passes.
#pragma once

#include <gmp.h>

// A random prime of exactly bits bits, at least 100000007 (28 <= bits <= 600:
// finding larger primes takes GMP too long for a test).
void random_prime(mpz_t q, int bits, gmp_randstate_t state);

// A product of random primes above the table with bits bits, give or take a
// few (bits >= 28): no prime of the table divides it.
void survivor(mpz_t c, int bits, gmp_randstate_t state);
