// One full trial-division pass over a survivor, by size: every row of the
// pass table side by side (a row this CPU does not run is skipped with a
// message), and the plain loop. Besides the time, each reports TSC cycles
// per limb per prime (x86-64 only), the figure that compares sizes.
#include "prime/cpu.h"
#include "prime/small_primes.h"
#include "prime/trial_division.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cstdint>
#include <string>

namespace {

constexpr double TABLE_PRIMES = 5761454;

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
    if (small_primes.empty())
        init_small_primes();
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

void full_pass_on(benchmark::State& state, const PassVariant* row)
{
    if (!cpu_runs(row->target)) {
        state.SkipWithError((std::string("this CPU does not run ") + row->target).c_str());
        return;
    }
    full_pass(state, [row](const mpz_t n) { return row->function(prime_groups, n); });
}

const int PASS_SIZES[] = {32, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 2048, 4096, 8192};

// BM_pass_<row>/<bits> for every row, and the rows picked by size in the
// program's context.
const bool registered = [] {
    std::string picks;
    for (int size : PASS_SIZES)
        picks += (picks.empty() ? "" : " ") + std::to_string(size) + ":" +
                 pass_row(static_cast<size_t>(size)).name;
    benchmark::AddCustomContext("pass picked by bits", picks);
    for (size_t i = 0; i < PASS_ROW_COUNT; ++i) {
        auto* b = benchmark::RegisterBenchmark((std::string("BM_pass_") + PASS_ROWS[i]->name).c_str(),
                                               full_pass_on, PASS_ROWS[i]);
        b->Unit(benchmark::kMillisecond);
        for (int size : PASS_SIZES)
            b->Arg(size);
    }
    return true;
}();

void BM_full_pass_reference(benchmark::State& state)
{
    full_pass(state, passes_trial_division_reference);
}

BENCHMARK(BM_full_pass_reference)->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace
