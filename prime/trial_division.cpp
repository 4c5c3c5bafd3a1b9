// Trial division: the pass this CPU runs best, chosen once, and the plain
// loop that both passes are held to. Where the vector pass runs, only its
// compact table is built (13 MB); elsewhere the scalar pass's pairs (46 MB).
#include "prime/trial_division.h"

#include "prime/literal.h"

#include "prime/scalar_pass.h"
#include "prime/scalar_table.h"
#include "prime/small_primes.h"
#include "prime/vector_pass.h"
#include "prime/vector_table.h"

#ifdef PRIMESEARCH_SCALAR_PASS
constexpr bool FORCE_SCALAR = true;
#else
constexpr bool FORCE_SCALAR = false;
#endif

const bool VECTOR_PASS = !FORCE_SCALAR && cpu_runs_vector_pass();

bool passes_trial_division_reference(const mpz_t n)
{
    for (uint32_t i = 3; i <= small_prime_limit; i += 2)
        if (small_primes[(i - 3) / 2] && mpz_divisible_ui_p(n, i))
            return false;
    return true;
}

void build_pass_table()
{
    if (VECTOR_PASS)
        build_vector_table();
    else
        build_scalar_table();
}

bool passes_trial_division(const mpz_t n)
{
    if (LITERAL)
        return passes_trial_division_reference(n);
    return VECTOR_PASS ? passes_vector(vector_table, n) : passes_scalar(n);
}
