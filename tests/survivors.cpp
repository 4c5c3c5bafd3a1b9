// Survivors of trial division built from primes above 10^8, drawn from a
// seeded state so that every failure, and every benchmark input, reproduces.
#include "tests/survivors.h"

#include "prime/random_state.h"

#include <algorithm>
#include <cstddef>

void random_prime(mpz_t q, int bits, gmp_randstate_t state)
{
    do {
        mpz_urandomb(q, state, static_cast<mp_bitcnt_t>(bits));
        mpz_setbit(q, static_cast<mp_bitcnt_t>(bits - 1));
        mpz_nextprime(q, q);
    } while (mpz_sizeinbase(q, 2) != static_cast<size_t>(bits) || mpz_cmp_ui(q, 100000007) < 0);
}

void survivor(mpz_t c, int bits, gmp_randstate_t state)
{
    mpz_t q;
    mpz_init(q);
    mpz_set_ui(c, 1);
    while (bits > 0) {
        const int take = bits >= 2 * 62 ? 62 : bits <= 62 ? std::max(bits, 28) : bits / 2;
        random_prime(q, take, state);
        mpz_mul(c, c, q);
        bits -= take;
    }
    mpz_clear(q);
}

void survivor_of_size(mpz_t n, int size)
{
    RandomState state(size);
    random_prime(n, size, state);
}
