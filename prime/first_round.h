// The first Miller-Rabin round of a candidate, which nearly every composite
// fails: the table of its variants, fastest first (prime/miller_rabin.cpp
// holds it), ending in GMP's strong_probable_prime. A row's function takes
// the record prepared for n with the round's base in ctx.x and returns the
// verdict; it may overwrite ctx.x and never touches the base state (the
// base is drawn before, as in miller_rabin_round).
#pragma once

#include "prime/variant.h"

#include <gmp.h>

struct MillerRabin;

using FirstRoundFunction = bool (*)(MillerRabin& ctx, const mpz_t n);
using FirstRoundVariant = Variant<FirstRoundFunction>;

// The rows, each defined in the file of its instruction set (listed where
// the build has it, PRIMESEARCH_HAVE_FIRST_ROUND_<NAME>).
extern const FirstRoundVariant FIRST_ROUND_IFMA;  // one number across the lanes, AVX-512 IFMA
extern const FirstRoundVariant FIRST_ROUND_GMP;   // strong_probable_prime

// The table in the order the rows are tried, ending in FIRST_ROUND_GMP.
extern const FirstRoundVariant* const FIRST_ROUND_TABLE[];
extern const size_t FIRST_ROUND_TABLE_SIZE;

// Whether this CPU runs rows[i], asked once at start-up.
bool first_round_row_runs(size_t i);
// The row miller_rabin takes for n of bits bits: first_round_choice where
// its sizes hold n (GMP elsewhere), else the table's pick.
const FirstRoundVariant& first_round_row(size_t bits);
// A row picked by a test or benchmark in the same binary (one the CPU
// runs), or nullptr for the table's pick; written only before any search
// starts.
extern const FirstRoundVariant* first_round_choice;
