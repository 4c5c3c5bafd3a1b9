// Miller-Rabin by size, GMP beside each vector kernel (range(1): 0 AVX2,
// 1 IFMA): one mpz_powm, one call of a kernel on four bases and one batch of
// four rounds (each with its time per exponentiation, the counter per_exp),
// one GMP round, and a prime's whole test of 128 rounds by the one-round
// loop and by batches on each kernel. The exponent is the odd part of n-1,
// as in a round. A kernel the CPU lacks is skipped.
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/vector_powm.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

// Sizes of the kernels' benchmarks, 32 to 16384 bits.
const int SIZES[] = {32, 64, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 10240, 12288, 16384};
// Beyond, for GMP and IFMA alone (AVX2 lost to GMP by 16384 bits).
const int LARGE_SIZES[] = {20480, 24576, 32768};

void sizes(benchmark::internal::Benchmark* b)
{
    for (int bits : SIZES)
        b->Arg(bits);
    for (int bits : LARGE_SIZES)
        b->Arg(bits);
}

// A survivor (prime) up to 8192 bits; above, where finding a prime takes
// minutes, a random odd number of exactly bits bits, as costly to raise to a
// power.
// Each is made once per process: repetitions reuse it.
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

// n, the record prepared for it, four random bases in record.powm.base.
struct Setup {
    mpz_t n;
    MillerRabin record;
    gmp_randstate_t base_state;

    explicit Setup(int bits)
    {
        mpz_init(n);
        modulus_of_size(n, bits);
        miller_rabin_prepare(record, n);
        init_seeded_state(base_state, 1);
        for (mpz_t& b : record.powm.base)
            mpz_urandomm(b, base_state, n);
    }
    ~Setup()
    {
        gmp_randclear(base_state);
        mpz_clear(n);
    }
};

const PowmKernel KERNELS[] = {PowmKernel::AVX2, PowmKernel::IFMA};

// The kernel of range(1), or none (the state skipped) if the CPU lacks it.
bool kernel_of(benchmark::State& state, PowmKernel& kernel)
{
    kernel = KERNELS[state.range(1)];
    if (cpu_runs_powm_kernel(kernel))
        return true;
    state.SkipWithError((std::string("this CPU has no ") + powm_kernel_name(kernel)).c_str());
    return false;
}

// Every size with each kernel.
void kernel_sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t kernel : {0, 1})
        for (int bits : SIZES)
            b->Args({bits, kernel});
    for (int bits : LARGE_SIZES)
        b->Args({bits, 1});
}

void per_exponentiation(benchmark::State& state, size_t per_iteration)
{
    state.counters["per_exp"] = benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_powm_gmp(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    mpz_t x;
    mpz_init(x);
    for (auto _ : state) {
        mpz_powm(x, s.record.powm.base[0], s.record.d, s.n);
        benchmark::DoNotOptimize(x[0]._mp_d[0]);
    }
    per_exponentiation(state, 1);
    mpz_clear(x);
}
BENCHMARK(BM_powm_gmp)->Unit(benchmark::kMillisecond)->Apply(sizes);

void BM_powm_vector(benchmark::State& state)
{
    PowmKernel kernel;
    if (!kernel_of(state, kernel))
        return;
    Setup s(static_cast<int>(state.range(0)));
    VectorPowm& k = s.record.powm;
    vector_powm_prepare(k, s.n, s.record.d, s.record.s, kernel);
    mpz_t result[POWM_LANES];
    for (mpz_t& r : result)
        mpz_init(r);
    for (auto _ : state) {
        vector_powm(k, result);
        benchmark::DoNotOptimize(result[0][0]._mp_d[0]);
    }
    per_exponentiation(state, POWM_LANES);
    for (mpz_t& r : result)
        mpz_clear(r);
}
BENCHMARK(BM_powm_vector)->Unit(benchmark::kMillisecond)->Apply(kernel_sizes);

// Four rounds on the kernel: the bases into Montgomery form, the power and
// the squarings that follow, the verdicts.
void BM_rounds_batch(benchmark::State& state)
{
    PowmKernel kernel;
    if (!kernel_of(state, kernel))
        return;
    Setup s(static_cast<int>(state.range(0)));
    VectorPowm& k = s.record.powm;
    vector_powm_prepare(k, s.n, s.record.d, s.record.s, kernel);
    bool passes[POWM_LANES];
    for (auto _ : state) {
        vector_rounds(k, POWM_LANES, passes);
        benchmark::DoNotOptimize(passes);
    }
    per_exponentiation(state, POWM_LANES);
}
BENCHMARK(BM_rounds_batch)->Unit(benchmark::kMillisecond)->Apply(kernel_sizes);

// One GMP round on a prime (every round passes, so each costs its full
// exponentiation).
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

// A prime's whole test, mr_rounds = 128: range(1) 0 is the one-round loop
// on GMP, 1 the first round on GMP and the rest in batches on AVX2, 2 the
// same on IFMA; per_exp is the time per round.
void BM_miller_rabin_prime(benchmark::State& state)
{
    const bool batched = state.range(1) != 0;
    const PowmKernel kernel = KERNELS[batched ? state.range(1) - 1 : 0];
    if (batched && !cpu_runs_powm_kernel(kernel)) {
        state.SkipWithError((std::string("this CPU has no ") + powm_kernel_name(kernel)).c_str());
        return;
    }
    mpz_t n;
    mpz_init(n);
    modulus_of_size(n, static_cast<int>(state.range(0)));
    MillerRabin record;
    gmp_randstate_t base_state;
    init_seeded_state(base_state, 1);
    mr_rounds = MR_ROUNDS;
    for (auto _ : state)
        benchmark::DoNotOptimize(batched ? miller_rabin_batched(record, base_state, n, kernel)
                                         : miller_rabin_reference(record, base_state, n));
    per_exponentiation(state, MR_ROUNDS);
    gmp_randclear(base_state);
    mpz_clear(n);
}
BENCHMARK(BM_miller_rabin_prime)->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{32, 64, 96, 128, 160, 192, 256, 384, 512, 1024, 2048, 4096}, {0, 1, 2}});

}  // namespace
