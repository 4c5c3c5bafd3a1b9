// Trial division: the table of passes, the one place that picks a row, and
// the plain loop that every row is held to. Every row reads the same 13 MB
// of groups, so the table built before the search serves whichever is picked.
#include "prime/trial_division.h"

#include "prime/cpu.h"
#include "prime/literal.h"
#include "prime/small_primes.h"

#include <iterator>

#if PRIMESEARCH_HAVE_PASS_IFMA
extern const PassVariant PASS_IFMA;
#endif
#if PRIMESEARCH_HAVE_PASS_AVX2
extern const PassVariant PASS_AVX2;
#endif
#if PRIMESEARCH_HAVE_PASS_SVE
extern const PassVariant PASS_SVE;
#endif
#if PRIMESEARCH_HAVE_PASS_NEON
extern const PassVariant PASS_NEON;
#endif
extern const PassVariant PASS_SCALAR;

const PassVariant* const PASS_ROWS[] = {
#if PRIMESEARCH_HAVE_PASS_IFMA
    &PASS_IFMA,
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
    &PASS_SCALAR,
};
const size_t PASS_ROW_COUNT = std::size(PASS_ROWS);

const PassVariant* pass_choice = nullptr;

namespace {

const bool* runs()
{
    static const VariantRuns<PassFunction, std::size(PASS_ROWS)> answer(PASS_ROWS);
    return answer.row;
}

}  // namespace

bool pass_row_runs(size_t i)
{
    return runs()[i];
}

const PassVariant& pass_for(size_t bits)
{
    return pick_variant(PASS_ROWS, PASS_ROW_COUNT, runs(), bits);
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
    const PassVariant& row = pass_choice != nullptr ? *pass_choice : pass_for(mpz_sizeinbase(n, 2));
    return row.function(pass_table, n);
}
