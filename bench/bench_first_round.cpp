// The first Miller-Rabin round by size on each row of the first round
// (range(1): 0 GMP's strong_probable_prime, then each row this CPU runs),
// on a prime up to 8192 bits, so that every round costs its whole
// exponentiation and the squarings after it; above, where finding a prime
// takes minutes, on a random odd number, its exponentiation as costly. Run
// with --benchmark_enable_random_interleaving for the rows side by side. A
// row the CPU lacks is skipped.
#include "prime/cpu.h"
#include "prime/first_round.h"
#include "prime/random_state.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const FirstRoundVariant GMP_ROW = {"gmp", "", 0, SIZE_MAX, strong_probable_prime};

// GMP first, then the rows beside it.
std::vector<const FirstRoundVariant*> rows()
{
    std::vector<const FirstRoundVariant*> out = {&GMP_ROW};
#if PRIMESEARCH_HAVE_FIRST_ROUND_IFMA
    out.push_back(&FIRST_ROUND_IFMA);
#endif
    return out;
}

// A prime up to 8192 bits, above a random odd number; each made once per
// process, so that repetitions and rows reuse it.
void modulus_of_size(mpz_t n, int bits)
{
    static std::map<int, std::string> made;
    const auto found = made.find(bits);
    if (found != made.end()) {
        mpz_set_str(n, found->second.c_str(), 16);
        return;
    }
    if (bits <= 8192) {
        survivor_of_size(n, bits);
    } else {
        gmp_randstate_t state;
        init_seeded_state(state, bits);
        mpz_urandomb(n, state, static_cast<mp_bitcnt_t>(bits));
        mpz_setbit(n, static_cast<mp_bitcnt_t>(bits - 1));
        mpz_setbit(n, 0);
        gmp_randclear(state);
    }
    char* text = mpz_get_str(nullptr, 16, n);
    made.emplace(bits, text);
    free(text);
}

const int SIZES[] = {256, 384, 512, 640, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384};

void BM_first_round(benchmark::State& state)
{
    const FirstRoundVariant& row = *rows()[static_cast<size_t>(state.range(1))];
    if (!cpu_runs(row.target)) {
        state.SkipWithError((std::string("this CPU does not run ") + row.name).c_str());
        return;
    }
    state.SetLabel(row.name);
    mpz_t n, base;
    mpz_init(n);
    mpz_init(base);
    modulus_of_size(n, static_cast<int>(state.range(0)));
    gmp_randstate_t base_state;
    init_seeded_state(base_state, 1);
    MillerRabin record;
    miller_rabin_prepare(record, n);
    mpz_sub_ui(base, n, 3);
    mpz_urandomm(base, base_state, base);
    mpz_add_ui(base, base, 2);
    for (auto _ : state) {
        mpz_set(record.x, base);
        benchmark::DoNotOptimize(row.function(record, n));
    }
    gmp_randclear(base_state);
    mpz_clear(base);
    mpz_clear(n);
}
BENCHMARK(BM_first_round)->Unit(benchmark::kMicrosecond)->Apply([](benchmark::internal::Benchmark* b) {
    for (int bits : SIZES)
        for (size_t row = 0; row < rows().size(); ++row)
            b->Args({bits, static_cast<int64_t>(row)});
});

}  // namespace
