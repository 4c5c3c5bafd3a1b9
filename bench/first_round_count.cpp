// The multiply-adds (vpmadd52luq/huq) the IFMA first round issues, counted
// by the emulated intrinsics (prime/emulated_avx512.h, built with
// PRIMESEARCH_COUNT_IFMA) in an emulated build of its file: for each size
// given, on a prime (the first above a seeded random number, base 2, so the
// whole exponentiation and the squarings up to n - 1), the round's count,
// its Montgomery operations (the table, the schedule, the squarings after
// and the one out of Montgomery form), and, where the row has one, the
// count of one squaring and one multiplication by its product; and m's
// digit count L (m = n * (-1/n mod 2^52), as the row takes it). Run by
// bench/first_round_cost.py, once for each build of the row's file.
#include "prime/emulated_avx512.h"
#include "prime/first_round.h"
#include "prime/miller_rabin.h"

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>


int main(int argc, char** argv)
{
    // The primes from one state, the product's operands from another, so
    // that every build counts on the same primes.
    gmp_randstate_t state, operands;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 2159);
    gmp_randinit_default(operands);
    gmp_randseed_ui(operands, 858);
    mpz_t n, x, a, b, out;
    mpz_inits(n, x, a, b, out, nullptr);
    MillerRabin ctx;
    std::printf("bits,digits,squarings,multiplications,round_ifma,squaring_ifma,multiplication_ifma\n");
    std::fflush(stdout);
    for (int i = 1; i < argc; ++i) {
        const unsigned long bits = std::strtoul(argv[i], nullptr, 10);
        mpz_urandomb(n, state, bits);
        mpz_setbit(n, bits - 1);
        mpz_nextprime(n, n);
        miller_rabin_prepare(ctx, n);
        // The operations: the table (a squaring and table_size - 1
        // products), the schedule's, the squarings after up to n - 1, one out.
        build_schedule(ctx.powm, ctx.d);
        unsigned long squarings = ctx.powm.table_size > 1 ? 1 : 0;
        unsigned long multiplications = ctx.powm.table_size - 1;
        for (const WindowStep& step : ctx.powm.schedule) {
            squarings += step.squarings;
            multiplications += step.index != UINT32_MAX;
        }
        mpz_set_ui(x, 2);
        mpz_powm(x, x, ctx.d, n);
        for (uint32_t s = 1; s < ctx.s && mpz_cmp(x, ctx.n_minus_1) != 0 && mpz_cmp_ui(x, 1) != 0; ++s) {
            mpz_mul(x, x, x);
            mpz_mod(x, x, n);
            ++squarings;
        }
        ++multiplications;
        uint64_t inverse = mpz_getlimbn(n, 0);
        for (int j = 0; j < 5; ++j)
            inverse *= 2 - mpz_getlimbn(n, 0) * inverse;
        mpz_mul_ui(x, n, (0 - inverse) & ((uint64_t{1} << 52) - 1));
        const size_t digits = (mpz_sizeinbase(x, 2) + 2 + 51) / 52;
        mpz_set_ui(ctx.x, 2);
        const uint64_t start = emulated::madd52_instructions;
        FIRST_ROUND_IFMA.function(ctx, n);
        const unsigned long long round = emulated::madd52_instructions - start;
        long long squaring = -1, multiplication = -1;
        if (FIRST_ROUND_IFMA.kernel.product) {
            mpz_urandomm(a, operands, n);
            mpz_urandomm(b, operands, n);
            const uint64_t before = emulated::madd52_instructions;
            FIRST_ROUND_IFMA.kernel.product(out, a, a, n, true);
            squaring = static_cast<long long>(emulated::madd52_instructions - before);
            const uint64_t between = emulated::madd52_instructions;
            FIRST_ROUND_IFMA.kernel.product(out, a, b, n, false);
            multiplication = static_cast<long long>(emulated::madd52_instructions - between);
        }
        std::printf("%lu,%zu,%lu,%lu,%llu,%lld,%lld\n", bits, digits, squarings, multiplications, round, squaring,
                    multiplication);
        std::fflush(stdout);
    }
    mpz_clears(n, x, a, b, out, nullptr);
    gmp_randclear(operands);
    gmp_randclear(state);
}
