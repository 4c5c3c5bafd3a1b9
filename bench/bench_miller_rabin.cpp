// One Miller-Rabin round on a prime (every round passes, so each costs its
// full exponentiation), by size.
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

namespace {

void BM_miller_rabin_round(benchmark::State& state)
{
    mpz_t n;
    mpz_init(n);
    survivor_of_size(n, static_cast<int>(state.range(0)));
    MillerRabin record;
    miller_rabin_prepare(record, n);
    gmp_randstate_t base_state;
    init_seeded_state(base_state, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(miller_rabin_round(record, base_state, n));
    gmp_randclear(base_state);
    mpz_clear(n);
}
BENCHMARK(BM_miller_rabin_round)->Unit(benchmark::kMicrosecond)
    ->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace
