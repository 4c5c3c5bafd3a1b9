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
extern const PassVariant PASS_SCALAR;

const PassVariant* const PASS_ROWS[] = {
#if PRIMESEARCH_HAVE_PASS_IFMA
    &PASS_IFMA,
#endif
#if PRIMESEARCH_HAVE_PASS_AVX2
    &PASS_AVX2,
#endif
    &PASS_SCALAR,
};
const size_t PASS_ROW_COUNT = std::size(PASS_ROWS);

const PassVariant* pass_choice = nullptr;

namespace {

struct Runs {
    bool row[std::size(PASS_ROWS)];
};

const Runs& runs()
{
    static const Runs answer = [] {
        Runs r{};
        for (size_t i = 0; i < PASS_ROW_COUNT; ++i)
            r.row[i] = cpu_runs(PASS_ROWS[i]->target);
        return r;
    }();
    return answer;
}

}  // namespace

bool pass_row_runs(size_t i)
{
    return runs().row[i];
}

const PassVariant& pass_for(size_t bits)
{
    return pick_variant(PASS_ROWS, PASS_ROW_COUNT, runs().row, bits);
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
