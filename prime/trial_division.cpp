// Trial division: the table of passes, the one place that picks a row, and
// the plain loop that every row is held to. Every row reads the same 13 MB
// of prime groups, so the groups built before the search serve whichever is
// picked.
#include "prime/trial_division.h"

#include "prime/cpu.h"
#include "prime/literal.h"
#include "prime/small_primes.h"

#include <iterator>

const PassVariant* const PASS_ROWS[] = {
#if PRIMESEARCH_HAVE_PASS_IFMA
    &PASS_IFMA,
#endif
#if PRIMESEARCH_HAVE_PASS_AVX512
    &PASS_AVX512,
#endif
#if PRIMESEARCH_HAVE_PASS_AVX2
    &PASS_AVX2,
#endif
#if PRIMESEARCH_HAVE_PASS_SVE
    &PASS_SVE,
#endif
#if PRIMESEARCH_HAVE_PASS_NEON
    &PASS_NEON,
#endif
    &PASS_PORTABLE,
};
const size_t PASS_ROW_COUNT = std::size(PASS_ROWS);

const PassVariant* pass_choice = nullptr;

namespace {

VariantRuns runs;

}  // namespace

bool pass_row_runs(size_t i)
{
    return variant_runs(PASS_ROWS, runs, i);
}

const PassVariant& pass_row(size_t bits)
{
    return variant_row(PASS_ROWS, runs, pass_choice, bits);
}

bool passes_trial_division_reference(const mpz_t n)
{
    for (uint32_t i = 3; i <= small_prime_limit; i += 2)
        if (small_primes[(i - 3) / 2] && mpz_divisible_ui_p(n, i))
            return false;
    return true;
}

bool passes_trial_division(const mpz_t n)
{
    if (LITERAL)
        return passes_trial_division_reference(n);
    return pass_row(mpz_sizeinbase(n, 2)).function(prime_groups, n);
}
