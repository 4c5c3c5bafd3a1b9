// One full trial-division pass over a survivor, by size: the scalar pass on
// its pairs, the vector pass on its groups (where the CPU runs it) and the
// plain loop. Besides the time, each reports TSC cycles per limb per prime
// (x86-64 only), the figure that compares sizes.
#include "prime/scalar_pass.h"
#include "prime/scalar_table.h"
#include "prime/small_primes.h"
#include "prime/trial_division.h"
#include "prime/vector_pass.h"
#include "prime/vector_table.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cstdint>

namespace {

constexpr double TABLE_PRIMES = 5761454;

// The table, built once per benchmark process.
void ensure_table()
{
    if (small_primes.empty())
        init_small_primes();
}

uint64_t tsc()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

template <typename Pass>
void full_pass(benchmark::State& state, Pass pass)
{
    ensure_table();
    mpz_t n;
    mpz_init(n);
    survivor_of_size(n, static_cast<int>(state.range(0)));
    const uint64_t start = tsc();
    for (auto _ : state)
        benchmark::DoNotOptimize(pass(n));
    const double cycles = static_cast<double>(tsc() - start);
    state.counters["cycles/limb/prime"] =
        cycles / static_cast<double>(state.iterations()) / static_cast<double>(mpz_size(n)) / TABLE_PRIMES;
    mpz_clear(n);
}

void BM_scalar_pass(benchmark::State& state)
{
    if (scalar_table.pair_count == 0)
        build_scalar_table();
    full_pass(state, passes_scalar);
}

void BM_vector_pass(benchmark::State& state)
{
    if (!cpu_runs_vector_pass()) {
        state.SkipWithError("this CPU has no vector pass");
        return;
    }
    if (vector_table.group_count == 0)
        build_vector_table();
    full_pass(state, [](const mpz_t n) { return passes_vector(vector_table, n); });
}

void BM_full_pass_reference(benchmark::State& state)
{
    full_pass(state, passes_trial_division_reference);
}

void pass_sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {32, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 2048, 4096, 8192})
        b->Arg(size);
}

BENCHMARK(BM_scalar_pass)->Unit(benchmark::kMillisecond)->Apply(pass_sizes);
BENCHMARK(BM_vector_pass)->Unit(benchmark::kMillisecond)->Apply(pass_sizes);
BENCHMARK(BM_full_pass_reference)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace
