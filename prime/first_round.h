// The first Miller-Rabin round of a candidate, which nearly every composite
// fails: the table of its variants, fastest first (prime/variant.h;
// prime/miller_rabin.cpp holds it), ending in the portable row, GMP's
// strong_probable_prime. A row's function takes the record prepared for n
// with the round's base in ctx.x and returns the verdict; it may overwrite
// ctx.x and never touches the base state (the base is drawn before, as in
// miller_rabin_round).
#pragma once

#include "prime/variant.h"

#include <gmp.h>

struct MillerRabin;

using FirstRoundFunction = bool (*)(MillerRabin& ctx, const mpz_t n);
// A vector row's Montgomery product, for the tests: out = a*b/R modulo m
// (a*a/R, by its squaring, where squaring is set), m = n * (-1/n mod 2^52)
// and R = 2^(52L), L = ceil((bits of m + 2) / 52), as the row prepares them
// for n; a and b below 2m, out the exact (ab + Qm)/R, below 2m. The
// portable row has none.
using FirstRoundProduct = void (*)(mpz_t out, const mpz_t a, const mpz_t b, const mpz_t n, bool squaring);
struct FirstRoundKernel {
    FirstRoundProduct product = nullptr;
};
using FirstRoundVariant = Variant<FirstRoundFunction, FirstRoundKernel>;

// The rows, each defined in the file of its instruction set (listed where
// the build has it, PRIMESEARCH_HAVE_FIRST_ROUND_<NAME>).
extern const FirstRoundVariant FIRST_ROUND_IFMA;      // one number across the lanes, AVX-512 IFMA
extern const FirstRoundVariant FIRST_ROUND_PORTABLE;  // strong_probable_prime

// The rows in the order they are tried, ending in FIRST_ROUND_PORTABLE.
extern const FirstRoundVariant* const FIRST_ROUND_ROWS[];
extern const size_t FIRST_ROUND_ROW_COUNT;

// Whether this CPU runs row i of FIRST_ROUND_ROWS.
bool first_round_row_runs(size_t i);
// The row miller_rabin takes for n of bits bits.
const FirstRoundVariant& first_round_row(size_t bits);
// A row a test or benchmark picks in-process (one the CPU runs), or nullptr
// for the CPU's pick; written only before any search starts.
extern const FirstRoundVariant* first_round_choice;
