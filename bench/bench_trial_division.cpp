// One full trial-division pass over a survivor, fast and plain, by size.
#include "bench/survivors.h"
#include "prime/trial_division.h"

#include <benchmark/benchmark.h>

namespace {

template <bool (*PASS)(const mpz_t)>
void full_pass(benchmark::State& state)
{
    ensure_table();
    mpz_t n;
    mpz_init(n);
    survivor_of_size(n, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PASS(n));
    mpz_clear(n);
}

void BM_full_pass(benchmark::State& state) { full_pass<passes_trial_division>(state); }
void BM_full_pass_reference(benchmark::State& state)
{
    full_pass<passes_trial_division_reference>(state);
}

BENCHMARK(BM_full_pass)->Unit(benchmark::kMillisecond)
    ->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_full_pass_reference)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace
