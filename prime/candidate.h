// The random draw of a candidate: an odd number of exactly size bits, from
// 2^(size-1)+1 to 2^size-1. The candidate sequence depends on the state's
// seed and on size alone, which is what makes every method reproducible.
#pragma once

#include <gmp.h>

// mpz_urandomb of size bits, then bit 0 and bit size-1 set. size >= 32.
void draw_candidate(mpz_t c, gmp_randstate_t state, int size);
