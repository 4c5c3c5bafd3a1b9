// Miller-Rabin. The base of a round is mpz_urandomm(n) lifted to 2 or 3 when
// below 2, so the bases drawn, and with them every answer, follow the seed.
#include "prime/miller_rabin.h"

uint32_t mr_rounds = 0;

void miller_rabin_prepare(MillerRabin& ctx, const mpz_t n)
{
    mpz_sub_ui(ctx.n_minus_1, n, 1);
    ctx.s = static_cast<uint32_t>(mpz_scan1(ctx.n_minus_1, 0));
    mpz_tdiv_q_2exp(ctx.d, ctx.n_minus_1, ctx.s);
}

bool miller_rabin(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    miller_rabin_prepare(ctx, n);
    for (uint32_t round = 0; round < mr_rounds; ++round)
        if (!miller_rabin_round(ctx, state, n))
            return false;
    return true;
}

bool miller_rabin_round(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n)
{
    mpz_urandomm(ctx.x, state, n);
    if (mpz_cmp_ui(ctx.x, 2) < 0)
        mpz_add_ui(ctx.x, ctx.x, 2);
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
