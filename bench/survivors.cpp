// Survivors are primes: no prime of the table divides them, so every pass
// over them is a full pass.
#include "bench/survivors.h"

#include "prime/random_state.h"
#include "prime/small_primes.h"

void survivor_of_size(mpz_t n, int size)
{
    gmp_randstate_t state;
    init_seeded_state(state, size);
    do {
        mpz_urandomb(n, state, static_cast<mp_bitcnt_t>(size));
        mpz_setbit(n, static_cast<mp_bitcnt_t>(size - 1));
        mpz_nextprime(n, n);
    } while (mpz_sizeinbase(n, 2) != static_cast<size_t>(size));
    gmp_randclear(state);
}

void ensure_table()
{
    if (small_primes.empty())
        init_small_primes();
}
