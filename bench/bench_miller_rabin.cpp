// Miller-Rabin by size, every row of both tables side by side: one
// mpz_powm; on each kernel row of the rounds' table one call on its lanes'
// bases and one batch of rounds (each with its time per exponentiation, the
// counter per_exp); each row of the first round's table; and a prime's
// whole test of 128 rounds on each row of the rounds' table (the portable row's: the
// one-round loop). The exponent is the odd part of n-1, as in a round. A
// row the CPU lacks is skipped with a message. The context lists each
// operation's pick by size.
#include "bench/picks.h"
#include "prime/cpu.h"
#include "prime/first_round.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/rounds.h"
#include "tests/survivors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Sizes of the exponentiations, 32 to 49152 bits (near the IFMA kernels'
// largest, 53090).
const int SIZES[] = {32,   64,   128,  192,  256,   384,   512,   768,   1024,  1536,  2048,
                     3072, 4096, 6144, 8192, 10240, 12288, 16384, 20480, 24576, 32768, 49152};
// Sizes of a prime's whole test.
const int PRIME_SIZES[] = {32, 64, 80, 96, 128, 160, 192, 256, 384, 512, 1024, 2048, 4096};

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

// n, the record prepared for it, random bases in record.powm.base and x.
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

template <class Row>
bool runs_here(benchmark::State& state, const Row& row)
{
    if (cpu_runs(row.target))
        return true;
    state.SkipWithError((std::string("this CPU does not run ") + row.name + " (" + row.target + ")").c_str());
    return false;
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

// One call of the row's kernel: its lanes' bases raised to d.
void powm_batch(benchmark::State& state, const RoundsVariant* row)
{
    if (!runs_here(state, *row))
        return;
    Setup s(static_cast<int>(state.range(0)));
    BatchPowm& k = s.record.powm;
    batch_powm_prepare(k, s.n, s.record.d, s.record.s, *row->kernel);
    mpz_t result[MAX_LANES];
    for (mpz_t& r : result)
        mpz_init(r);
    for (auto _ : state) {
        batch_powm(k, result);
        benchmark::DoNotOptimize(result[0][0]._mp_d[0]);
    }
    per_exponentiation(state, k.lanes);
    for (mpz_t& r : result)
        mpz_clear(r);
}

// One batch of rounds on the row's kernel: the bases into Montgomery form,
// the power and the squarings that follow, the verdicts.
void rounds_batch(benchmark::State& state, const RoundsVariant* row)
{
    if (!runs_here(state, *row))
        return;
    Setup s(static_cast<int>(state.range(0)));
    BatchPowm& k = s.record.powm;
    batch_powm_prepare(k, s.n, s.record.d, s.record.s, *row->kernel);
    bool passes[MAX_LANES];
    for (auto _ : state) {
        batch_rounds(k, k.lanes, passes);
        benchmark::DoNotOptimize(passes);
    }
    per_exponentiation(state, k.lanes);
}

// One first round on a prime (it passes, so it costs its full
// exponentiation), the base drawn beforehand as miller_rabin does.
void first_round(benchmark::State& state, const FirstRoundVariant* row)
{
    if (!runs_here(state, *row))
        return;
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        mpz_set(s.record.x, s.record.powm.base[0]);
        benchmark::DoNotOptimize(row->function(s.record, s.n));
    }
}

// A prime's whole test, mr_rounds = 128: the first round on GMP and the
// rest on the row (the portable row: the one-round loop); per_exp is the time per
// round.
void prime_test(benchmark::State& state, const RoundsVariant* row)
{
    if (!runs_here(state, *row))
        return;
    mpz_t n;
    mpz_init(n);
    modulus_of_size(n, static_cast<int>(state.range(0)));
    MillerRabin record;
    gmp_randstate_t base_state;
    init_seeded_state(base_state, 1);
    mr_rounds = MR_ROUNDS;
    for (auto _ : state)
        benchmark::DoNotOptimize(miller_rabin_with(record, base_state, n, *row));
    per_exponentiation(state, MR_ROUNDS);
    gmp_randclear(base_state);
    mpz_clear(n);
}

// Up to a kernel's largest size; GMP's at every size.
void register_sizes(benchmark::internal::Benchmark* b, const int* sizes, size_t count, size_t largest)
{
    b->Unit(benchmark::kMillisecond);
    for (size_t i = 0; i < count; ++i)
        if (static_cast<size_t>(sizes[i]) <= largest)
            b->Arg(sizes[i]);
}

bool register_rows()
{
    benchmark::RegisterBenchmark("BM_powm_gmp", BM_powm_gmp)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
        for (int bits : SIZES)
            b->Arg(bits);
    });
    for (size_t i = 0; i < ROUNDS_ROW_COUNT; ++i) {
        const RoundsVariant* row = ROUNDS_ROWS[i];
        const std::string name = row->name;
        if (row->kernel) {
            // Up to twice the sizes the row takes, to show it past its
            // crossover, and no further than its kernel goes.
            const size_t largest = std::min(row->largest_bits, 2 * row->max_bits);
            register_sizes(benchmark::RegisterBenchmark(("BM_powm_batch/" + name).c_str(), powm_batch, row),
                                          SIZES, std::size(SIZES), largest);
            register_sizes(
                benchmark::RegisterBenchmark(("BM_rounds_batch/" + name).c_str(), rounds_batch, row), SIZES,
                std::size(SIZES), largest);
        }
        register_sizes(benchmark::RegisterBenchmark(("BM_miller_rabin_prime/" + name).c_str(),
                                                                   prime_test, row),
                                      PRIME_SIZES, std::size(PRIME_SIZES), SIZE_MAX);
    }
    for (size_t i = 0; i < FIRST_ROUND_ROW_COUNT; ++i) {
        const FirstRoundVariant* row = FIRST_ROUND_ROWS[i];
        register_sizes(
            benchmark::RegisterBenchmark((std::string("BM_first_round/") + row->name).c_str(), first_round, row),
            SIZES, std::size(SIZES), SIZE_MAX);
    }
    for (const OperationRows& op : operation_rows())
        benchmark::AddCustomContext("picks of the " + op.operation, op.picks);
    return true;
}

const bool REGISTERED = register_rows();

}  // namespace
