// Builds the small-prime table. The result is fixed: bit k set exactly when
// 2k+3 is prime, for 2k+3 up to 99999989, and small_prime_limit 99999989.
#include "prime/small_primes.h"

boost::dynamic_bitset<uint32_t> small_primes;
uint32_t small_prime_limit = 0;

void init_small_primes_reference()
{
    small_prime_limit = SIEVE_BOUND;
    small_primes.clear();
    small_primes.resize(SIEVE_BOUND / 2, true);
    uint32_t last = 0;
    for (uint32_t i = 3; i <= small_prime_limit; i += 2) {
        if (!small_primes[(i - 3) / 2])
            continue;
        last = i;
        uint32_t q = small_prime_limit / i;
        if (q >= 3)
            for (uint32_t m = 3 * i; m <= small_prime_limit; m += 2 * i)
                small_primes[(m - 3) / 2] = false;
    }
    small_prime_limit = last;
    small_primes.resize(last / 2);
}

void init_small_primes()
{
    init_small_primes_reference();
}
