// The draw of one candidate, by size: the only serial step of the threaded
// and omp methods.
#include "prime/candidate.h"
#include "prime/random_state.h"

#include <benchmark/benchmark.h>

namespace {

void BM_draw_candidate(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    gmp_randstate_t candidate_state;
    init_seeded_state(candidate_state, 1);
    mpz_t c;
    mpz_init(c);
    for (auto _ : state) {
        draw_candidate(c, candidate_state, size);
        benchmark::DoNotOptimize(c->_mp_d);
    }
    mpz_clear(c);
    gmp_randclear(candidate_state);
}
BENCHMARK(BM_draw_candidate)->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Arg(4096);

}  // namespace
