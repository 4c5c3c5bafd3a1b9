// Trial division of a candidate by every prime of the small-prime table,
// stopping at the first divisor. A survivor costs a full pass: 5761454
// divisibility tests, each linear in the candidate's length. The passes are
// the rows of one table (prime/variant.h), fastest first, all reading the
// groups of prime/prime_groups.h and all giving the plain loop's answers:
// AVX-512 IFMA (prime/pass_ifma.cpp), AVX-512F (prime/pass_avx512.cpp),
// AVX2 with FMA (prime/pass_avx2.cpp), SVE (prime/pass_sve.cpp), NEON
// (prime/pass_neon.cpp), and the portable pass (prime/pass_portable.cpp),
// which runs on every CPU.
#pragma once

#include "prime/prime_groups.h"
#include "prime/variant.h"

#include <gmp.h>

// True when no prime of primes divides n. Precondition: n > 0; the primes
// are odd, ascending and below 2^27, and the CPU runs the row. A divisor
// ends the pass at the end of its block of primes.
using PassFunction = bool (*)(const PrimeGroups& primes, const mpz_t n);
using PassVariant = Variant<PassFunction>;

// The rows, each defined in the file of its instruction set (listed where
// the build has it, PRIMESEARCH_HAVE_PASS_<NAME>).
extern const PassVariant PASS_IFMA;      // eight primes to a vector, AVX-512 IFMA
extern const PassVariant PASS_AVX512;    // eight primes to a vector of doubles, AVX-512F
extern const PassVariant PASS_AVX2;      // four primes to a vector of doubles, AVX2 and FMA
extern const PassVariant PASS_SVE;       // the same on SVE vectors of any length (aarch64)
extern const PassVariant PASS_NEON;      // the same on two doubles per NEON vector (aarch64)
extern const PassVariant PASS_PORTABLE;  // 64-bit Montgomery steps on pairs of primes

// The rows in the order they are tried, ending in PASS_PORTABLE.
extern const PassVariant* const PASS_ROWS[];
extern const size_t PASS_ROW_COUNT;

// Whether this CPU runs row i of PASS_ROWS.
bool pass_row_runs(size_t i);

// The row passes_trial_division takes for an n of bits bits.
const PassVariant& pass_row(size_t bits);

// A row a test or benchmark picks in-process (one the CPU runs), or nullptr
// for the CPU's pick; written only before any search starts.
extern const PassVariant* pass_choice;

// True when no prime of the table divides n. Precondition: init_small_primes
// has run, n is odd and above every prime of the table.
bool passes_trial_division(const mpz_t n);

// The plain loop: a bit test for every odd i up to small_prime_limit and
// mpz_divisible_ui_p for each prime. Every pass must agree with it.
bool passes_trial_division_reference(const mpz_t n);
