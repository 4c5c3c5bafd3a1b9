// Trial division of a candidate by every prime of the small-prime table,
// stopping at the first divisor. A survivor costs a full pass: 5761454
// divisibility tests, each linear in the candidate's length. Two passes give
// the same answers: the vector pass (prime/vector_pass.h, on the groups of
// prime/vector_table.h) where the CPU has AVX2 and FMA, the scalar pass
// (prime/scalar_pass.h, on the pairs of prime/scalar_table.h) elsewhere or
// when built with PRIMESEARCH_SCALAR_PASS.
#pragma once

#include <gmp.h>

// Whether passes_trial_division takes the vector pass; fixed at start-up.
extern const bool VECTOR_PASS;

// Builds the table of the chosen pass from small_primes (init_small_primes
// calls it). Throws std::bad_alloc when its memory cannot be had.
void build_pass_table();

// True when no prime of the table divides n. Precondition: init_small_primes
// has run, n is odd and above every prime of the table.
bool passes_trial_division(const mpz_t n);

// The plain loop: a bit test for every odd i up to small_prime_limit and
// mpz_divisible_ui_p for each prime. Both passes must agree with it.
bool passes_trial_division_reference(const mpz_t n);
