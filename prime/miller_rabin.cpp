// Miller-Rabin, and the tables of its two operations: the first round and
// the batched rounds after it, each listing its rows fastest first and
// ending in the portable row, GMP's. The base of a round is mpz_urandomm(n) lifted to 2 or 3
// when below 2, so the bases drawn, and with them every answer, follow the
// seed. A batch of B bases draws them from a copy of the base state; the
// state itself then steps once per round the one-round loop would have
// run, up to and including a failing one, so the next candidate's bases
// are the same.
#include "prime/miller_rabin.h"

#include "prime/cpu.h"
#include "prime/first_round.h"
#include "prime/literal.h"
#include "prime/rounds.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

uint32_t mr_rounds = 0;

namespace {

void draw_base(mpz_t x, gmp_randstate_t state, const mpz_t n)
{
    mpz_urandomm(x, state, n);
    if (mpz_cmp_ui(x, 2) < 0)
        mpz_add_ui(x, x, 2);
}

// The portable row of the rounds: GMP, one round at a time.
bool one_round_loop(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    for (uint32_t round = 1; round < mr_rounds; ++round)
        if (!miller_rabin_round(ctx, state, n))
            return false;
    return true;
}

VariantRuns rounds_runs, first_round_runs;

}  // namespace

extern const RoundsVariant ROUNDS_PORTABLE = {"portable", "", 0, SIZE_MAX, SIZE_MAX, one_round_loop, nullptr};

extern const RoundsVariant* const ROUNDS_ROWS[] = {
#if PRIMESEARCH_HAVE_ROUNDS_IFMA512
    &ROUNDS_IFMA512,
#endif
#if PRIMESEARCH_HAVE_ROUNDS_IFMA256
    &ROUNDS_IFMA256,
#endif
#if PRIMESEARCH_HAVE_ROUNDS_AVX512
    &ROUNDS_AVX512,
#endif
#if PRIMESEARCH_HAVE_ROUNDS_AVX2
    &ROUNDS_AVX2,
#endif
    &ROUNDS_PORTABLE,
};
extern const size_t ROUNDS_ROW_COUNT = std::size(ROUNDS_ROWS);

extern const FirstRoundVariant FIRST_ROUND_PORTABLE = {"portable", "", 0, SIZE_MAX, SIZE_MAX, strong_probable_prime};

extern const FirstRoundVariant* const FIRST_ROUND_ROWS[] = {
#if PRIMESEARCH_HAVE_FIRST_ROUND_IFMA
    &FIRST_ROUND_IFMA,
#endif
    &FIRST_ROUND_PORTABLE,
};
extern const size_t FIRST_ROUND_ROW_COUNT = std::size(FIRST_ROUND_ROWS);

const RoundsVariant* rounds_choice = nullptr;
const FirstRoundVariant* first_round_choice = nullptr;

bool rounds_row_runs(size_t i)
{
    return variant_runs(ROUNDS_ROWS, rounds_runs, i);
}

const RoundsVariant& rounds_row(size_t bits)
{
    return variant_row(ROUNDS_ROWS, rounds_runs, rounds_choice, bits);
}

bool first_round_row_runs(size_t i)
{
    return variant_runs(FIRST_ROUND_ROWS, first_round_runs, i);
}

const FirstRoundVariant& first_round_row(size_t bits)
{
    return variant_row(FIRST_ROUND_ROWS, first_round_runs, first_round_choice, bits);
}

bool batched_rounds(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, const BatchKernel& kernel)
{
    BatchPowm& k = ctx.powm;
    batch_powm_prepare(k, n, ctx.d, ctx.s, kernel);
    for (uint32_t left = mr_rounds - 1; left > 0;) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(left, k.lanes));
        gmp_randstate_t ahead;
        gmp_randinit_set(ahead, state);
        for (uint32_t i = 0; i < count; ++i)
            draw_base(k.base[i], ahead, n);
        gmp_randclear(ahead);
        bool passes[MAX_LANES];
        batch_rounds(k, count, passes);
        const uint32_t run = static_cast<uint32_t>(std::find(passes, passes + count, false) - passes);
        // The rounds the one-round loop runs: those that pass and the first
        // that fails.
        for (uint32_t i = 0; i < std::min(run + 1, count); ++i)
            draw_base(ctx.x, state, n);
        if (run < count)
            return false;
        left -= count;
    }
    return true;
}

void miller_rabin_prepare(MillerRabin& ctx, const mpz_t n)
{
    mpz_sub_ui(ctx.n_minus_1, n, 1);
    ctx.s = static_cast<uint32_t>(mpz_scan1(ctx.n_minus_1, 0));
    mpz_tdiv_q_2exp(ctx.d, ctx.n_minus_1, ctx.s);
}

bool miller_rabin_reference(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    miller_rabin_prepare(ctx, n);
    for (uint32_t round = 0; round < mr_rounds; ++round)
        if (!miller_rabin_round(ctx, state, n))
            return false;
    return true;
}

bool miller_rabin_with(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, const RoundsVariant& rounds)
{
    miller_rabin_prepare(ctx, n);
    if (mr_rounds == 0)
        return true;
    return miller_rabin_round(ctx, state, n) && rounds.function(ctx, state, n);
}

bool miller_rabin(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    if (LITERAL)
        return miller_rabin_reference(ctx, state, n);
    miller_rabin_prepare(ctx, n);
    if (mr_rounds == 0)
        return true;
    const size_t bits = mpz_sizeinbase(n, 2);
    draw_base(ctx.x, state, n);
    return first_round_row(bits).function(ctx, n) && rounds_row(bits).function(ctx, state, n);
}

bool miller_rabin_round(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    draw_base(ctx.x, state, n);
    return strong_probable_prime(ctx, n);
}

bool strong_probable_prime(MillerRabin& ctx, const mpz_t n)
{
    mpz_powm(ctx.x, ctx.x, ctx.d, n);
    if (mpz_cmp_ui(ctx.x, 1) == 0)
        return true;
    if (mpz_cmp(ctx.x, ctx.n_minus_1) == 0)
        return true;
    for (uint32_t i = 1; i < ctx.s; ++i) {
        mpz_powm_ui(ctx.x, ctx.x, 2, n);
        if (mpz_cmp_ui(ctx.x, 1) == 0)
            return false;
        if (mpz_cmp(ctx.x, ctx.n_minus_1) == 0)
            return true;
    }
    return false;
}
