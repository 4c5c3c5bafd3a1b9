// Trial division of a candidate by every prime of the small-prime table,
// stopping at the first divisor. A survivor costs a full pass: 5761454
// divisibility tests, each linear in the candidate's length. The passes form
// one table of rows, fastest first, all reading the groups of
// prime/pass_table.h and all giving the plain loop's answers: AVX-512 IFMA
// (prime/pass_ifma.cpp), AVX2 with FMA (prime/pass_avx2.cpp), and the scalar
// pass (prime/pass_scalar.cpp), which runs on every CPU.
#pragma once

#include "prime/pass_table.h"
#include "prime/variant.h"

#include <gmp.h>

// True when no prime of table divides n. Precondition: n > 0; the table's
// primes are odd, ascending and below 2^27, and the CPU runs the row. A
// divisor ends the pass at the end of its block of primes.
using PassFunction = bool (*)(const PassTable& table, const mpz_t n);
using PassVariant = Variant<PassFunction>;

// The rows, fastest first, the last the scalar pass. A row is listed only
// where this build carries it.
extern const PassVariant* const PASS_ROWS[];
extern const size_t PASS_ROW_COUNT;

// Whether this CPU runs row i of PASS_ROWS; asked once per row.
bool pass_row_runs(size_t i);

// The row passes_trial_division takes for an n of bits bits on this CPU.
const PassVariant& pass_for(size_t bits);

// The row a test or benchmark picks in-process (one the CPU runs), or
// nullptr for pass_for's; written only before any search starts.
extern const PassVariant* pass_choice;

// True when no prime of the table divides n. Precondition: init_small_primes
// has run, n is odd and above every prime of the table.
bool passes_trial_division(const mpz_t n);

// The plain loop: a bit test for every odd i up to small_prime_limit and
// mpz_divisible_ui_p for each prime. Every pass must agree with it.
bool passes_trial_division_reference(const mpz_t n);
