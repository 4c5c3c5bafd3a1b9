// The table build: the segmented sieve (with the derived table of the
// chosen trial-division pass) against the plain sieve, and each pass's table
// alone. Reference point: primesieve 1e8 -t1.
#include "prime/scalar_table.h"
#include "prime/small_primes.h"
#include "prime/vector_table.h"

#include <benchmark/benchmark.h>

namespace {

void BM_init_small_primes(benchmark::State& state)
{
    for (auto _ : state)
        init_small_primes();
    benchmark::DoNotOptimize(small_primes.size());
}
BENCHMARK(BM_init_small_primes)->Unit(benchmark::kMillisecond);

void BM_build_trial_table(benchmark::State& state)
{
    if (small_primes.empty())
        init_small_primes();
    for (auto _ : state)
        build_scalar_table();
    benchmark::DoNotOptimize(scalar_table.pair_count);
}
BENCHMARK(BM_build_trial_table)->Unit(benchmark::kMillisecond);

void BM_build_group_table(benchmark::State& state)
{
    if (small_primes.empty())
        init_small_primes();
    for (auto _ : state)
        build_vector_table();
    benchmark::DoNotOptimize(vector_table.group_count);
}
BENCHMARK(BM_build_group_table)->Unit(benchmark::kMillisecond);

void BM_init_small_primes_reference(benchmark::State& state)
{
    for (auto _ : state)
        init_small_primes_reference();
    benchmark::DoNotOptimize(small_primes.size());
}
BENCHMARK(BM_init_small_primes_reference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
