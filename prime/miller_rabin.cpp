// Miller-Rabin. The base of a round is mpz_urandomm(n) lifted to 2 or 3 when
// below 2, so the bases drawn, and with them every answer, follow the seed.
// A batch draws its four bases from a copy of the base state; the state
// itself then steps once per round the one-round loop would have run, up to
// and including a failing one, so the next candidate's bases are the same.
#include "prime/miller_rabin.h"

#include "prime/literal.h"

#include <algorithm>

uint32_t mr_rounds = 0;

#ifdef PRIMESEARCH_GMP_POWM
constexpr bool FORCE_GMP = true;
#else
constexpr bool FORCE_GMP = false;
#endif

namespace {

RoundsKernel fastest_kernel()
{
    if (FORCE_GMP)
        return {false, PowmKernel::AVX2};
    for (PowmKernel kernel : {PowmKernel::IFMA, PowmKernel::AVX2})
        if (cpu_runs_powm_kernel(kernel))
            return {true, kernel};
    return {false, PowmKernel::AVX2};
}

}  // namespace

const RoundsKernel ROUNDS_KERNEL = fastest_kernel();
RoundsKernel rounds_kernel = ROUNDS_KERNEL;

namespace {

void draw_base(mpz_t x, gmp_randstate_t state, const mpz_t n)
{
    mpz_urandomm(x, state, n);
    if (mpz_cmp_ui(x, 2) < 0)
        mpz_add_ui(x, x, 2);
}

// The kernel whose batches pay for n, if any: rounds_kernel where n is
// within its sizes, else a slower kernel the CPU runs whose sizes hold n
// (AVX2 beats IFMA on the smallest).
bool batches_pay(const mpz_t n, PowmKernel& kernel)
{
    if (!rounds_kernel.vector)
        return false;
    const size_t bits = mpz_sizeinbase(n, 2);
    if (rounds_kernel.kernel == PowmKernel::IFMA && bits >= IFMA_POWM_MIN_BITS && bits <= IFMA_POWM_MAX_BITS) {
        kernel = PowmKernel::IFMA;
        return true;
    }
    kernel = PowmKernel::AVX2;
    return cpu_runs_powm_kernel(kernel) && bits >= AVX2_POWM_MIN_BITS && bits <= AVX2_POWM_MAX_BITS;
}

}  // namespace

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

bool miller_rabin_batched(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, PowmKernel kernel)
{
    miller_rabin_prepare(ctx, n);
    if (mr_rounds == 0)
        return true;
    if (!miller_rabin_round(ctx, state, n))
        return false;
    VectorPowm& k = ctx.powm;
    vector_powm_prepare(k, n, ctx.d, ctx.s, kernel);
    for (uint32_t left = mr_rounds - 1; left > 0;) {
        const uint32_t count = std::min<uint32_t>(left, POWM_LANES);
        gmp_randstate_t ahead;
        gmp_randinit_set(ahead, state);
        for (uint32_t i = 0; i < count; ++i)
            draw_base(k.base[i], ahead, n);
        gmp_randclear(ahead);
        bool passes[POWM_LANES];
        vector_rounds(k, count, passes);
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

bool miller_rabin(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    PowmKernel kernel;
    if (!LITERAL && batches_pay(n, kernel))
        return miller_rabin_batched(ctx, state, n, kernel);
    return miller_rabin_reference(ctx, state, n);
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
