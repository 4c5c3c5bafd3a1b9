// The random candidate draw. The three GMP calls and their order fix the
// sequence; changing any of them changes every answer of every method.
#include "prime/candidate.h"

void draw_candidate(mpz_t c, gmp_randstate_t state, int size)
{
    mpz_urandomb(c, state, static_cast<mp_bitcnt_t>(size));
    mpz_setbit(c, 0);
    mpz_setbit(c, static_cast<mp_bitcnt_t>(size - 1));
}
