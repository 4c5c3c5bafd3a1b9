// Trial division by the small-prime table.
#include "prime/trial_division.h"

#include "prime/small_primes.h"

bool passes_trial_division_reference(const mpz_t n)
{
    for (uint32_t i = 3; i <= small_prime_limit; i += 2)
        if (small_primes[(i - 3) / 2] && mpz_divisible_ui_p(n, i))
            return false;
    return true;
}

bool passes_trial_division(const mpz_t n)
{
    return passes_trial_division_reference(n);
}
