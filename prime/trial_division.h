// Trial division of a candidate by every prime of the small-prime table, in
// ascending order, stopping at the first divisor. A survivor costs a full
// pass: 5761454 divisibility tests, each linear in the candidate's length.
#pragma once

#include <gmp.h>

// True when no prime of the table divides n. Precondition: init_small_primes
// has run, n is odd and above every prime of the table.
bool passes_trial_division(const mpz_t n);

// The plain loop: a bit test for every odd i up to small_prime_limit and
// mpz_divisible_ui_p for each prime. passes_trial_division must agree with it.
bool passes_trial_division_reference(const mpz_t n);
