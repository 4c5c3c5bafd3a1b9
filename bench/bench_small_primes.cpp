// The table build: the segmented sieve (with the groups the trial-division
// passes read) against the plain sieve, and the groups alone. Reference
// point: primesieve 1e8 -t1.
#include "prime/prime_groups.h"
#include "prime/small_primes.h"

#include <benchmark/benchmark.h>

namespace {

void BM_init_small_primes(benchmark::State& state)
{
    for (auto _ : state)
        init_small_primes();
    benchmark::DoNotOptimize(small_primes.size());
}
BENCHMARK(BM_init_small_primes)->Unit(benchmark::kMillisecond);

void BM_build_group_table(benchmark::State& state)
{
    if (small_primes.empty())
        init_small_primes();
    for (auto _ : state)
        build_prime_groups();
    benchmark::DoNotOptimize(prime_groups.group_count);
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
