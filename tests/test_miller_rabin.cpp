// Miller-Rabin: strong pseudoprimes to the first prime bases (OEIS A014233)
// pass exactly those bases; primes pass every round; composites, the
// pseudoprimes among them, fail 128 random rounds. The rounds in batches of
// four are held to the one-round loop: the same verdict and the same base
// state left behind, with a failing round at every place of a batch, on
// each vector kernel the CPU has (one it lacks is skipped); and the search
// gives its known answers with each kernel and with none.
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "search/search.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const unsigned PRIME_BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};

struct Pseudoprime {
    const char* n;
    int bases_passed;  // strong pseudoprime to the first bases_passed prime bases
};

// A014233: the smallest odd composite that is a strong pseudoprime to all
// of the first k prime bases (repeated entries merged).
const Pseudoprime A014233[] = {
    {"2047", 1},
    {"1373653", 2},
    {"25326001", 3},
    {"3215031751", 4},
    {"2152302898747", 5},
    {"3474749660383", 6},
    {"341550071728321", 8},
    {"3825123056546413051", 11},
    {"318665857834031151167461", 12},
    {"3317044064679887385961981", 13},
};

class MillerRabinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mr_rounds = MR_ROUNDS;
        init_seeded_state(state, 7);
        mpz_init(n);
    }
    void TearDown() override
    {
        mpz_clear(n);
        gmp_randclear(state);
    }
    bool with_base(unsigned base)
    {
        miller_rabin_prepare(record, n);
        mpz_set_ui(record.x, base);
        return strong_probable_prime(record, n);
    }
    MillerRabin record;
    gmp_randstate_t state;
    mpz_t n;
};

TEST_F(MillerRabinTest, StrongPseudoprimesPassExactlyTheirBases)
{
    for (const Pseudoprime& p : A014233) {
        mpz_set_str(n, p.n, 10);
        for (int i = 0; i < p.bases_passed; ++i)
            EXPECT_TRUE(with_base(PRIME_BASES[i])) << p.n << " base " << PRIME_BASES[i];
        EXPECT_FALSE(with_base(PRIME_BASES[p.bases_passed])) << p.n;
    }
}

TEST_F(MillerRabinTest, CompositesFailRandomRounds)
{
    std::vector<std::string> composites;
    for (const Pseudoprime& p : A014233)
        if (std::string(p.n).size() >= 10)
            composites.push_back(p.n);
    composites.push_back("3825123056546413051");          // Carmichael too
    composites.push_back("10000000140000000049");         // 100000007^2
    composites.push_back("10000000440000000259");         // 100000007 * 100000037
    composites.push_back("4294967297");                   // F5 = 641 * 6700417
    for (const std::string& c : composites) {
        mpz_set_str(n, c.c_str(), 10);
        EXPECT_FALSE(miller_rabin(record, state, n)) << c;
    }
}

TEST_F(MillerRabinTest, PrimesPassEveryRound)
{
    std::vector<std::string> primes = {"2147483659", "4294967291", "2305843009213693951",
                                       "170141183460469231731687303715884105727"};
    mpz_t p;
    mpz_init_set_ui(p, 1);
    mpz_mul_2exp(p, p, 700);
    for (int i = 0; i < 5; ++i) {
        mpz_nextprime(p, p);
        char* text = mpz_get_str(nullptr, 10, p);
        primes.emplace_back(text);
        free(text);
    }
    mpz_clear(p);
    for (const std::string& prime : primes) {
        mpz_set_str(n, prime.c_str(), 10);
        EXPECT_TRUE(miller_rabin(record, state, n)) << prime;
    }
}

TEST_F(MillerRabinTest, PreparationAndEdgeBases)
{
    // 2^31 + 11 = 2147483659 is prime and 3 mod 4: s = 1, nothing is squared.
    mpz_set_str(n, "2147483659", 10);
    miller_rabin_prepare(record, n);
    EXPECT_EQ(record.s, 1u);
    EXPECT_EQ(mpz_cmp_ui(record.d, 1073741829), 0);

    // 4294967297 - 1 = 2^32: s = 32, d = 1.
    mpz_set_str(n, "4294967297", 10);
    miller_rabin_prepare(record, n);
    EXPECT_EQ(record.s, 32u);
    EXPECT_EQ(mpz_cmp_ui(record.d, 1), 0);

    // The base n - 1 passes any odd n, since d is odd.
    mpz_set_str(n, "10000000440000000259", 10);
    miller_rabin_prepare(record, n);
    mpz_set(record.x, record.n_minus_1);
    EXPECT_TRUE(strong_probable_prime(record, n));
}

TEST_F(MillerRabinTest, ZeroRoundsAcceptsAfterPreparing)
{
    mr_rounds = 0;
    mpz_set_str(n, "10000000440000000259", 10);  // composite
    EXPECT_TRUE(miller_rabin(record, state, n));
    EXPECT_EQ(record.s, 1u);
    mpz_t expected;
    mpz_init_set_str(expected, "5000000220000000129", 10);
    EXPECT_EQ(mpz_cmp(record.d, expected), 0);
    mpz_clear(expected);
}

// The batched path and the one-round loop on n, each from its own copy of
// state, which then moves on by one draw: the verdicts, and the states they
// leave behind (the next draw of each), must agree. Returns the round at
// which the loop failed (1-based), or 0 if every round passed.
uint32_t compare_paths(const mpz_t n, gmp_randstate_t state, PowmKernel kernel)
{
    MillerRabin loop, batched;
    gmp_randstate_t loop_state, batched_state;
    gmp_randinit_set(loop_state, state);
    gmp_randinit_set(batched_state, state);
    gmp_urandomb_ui(state, 32);
    uint32_t failed_at = 0;
    miller_rabin_prepare(loop, n);
    for (uint32_t round = 0; round < mr_rounds && failed_at == 0; ++round)
        if (!miller_rabin_round(loop, loop_state, n))
            failed_at = round + 1;
    EXPECT_EQ(miller_rabin_batched(batched, batched_state, n, kernel), failed_at == 0) << mr_rounds << " rounds";
    mpz_t a, b;
    mpz_init(a);
    mpz_init(b);
    mpz_urandomb(a, loop_state, 64);
    mpz_urandomb(b, batched_state, 64);
    EXPECT_EQ(mpz_cmp(a, b), 0) << "state left behind, " << mr_rounds << " rounds";
    mpz_clear(a);
    mpz_clear(b);
    gmp_randclear(loop_state);
    gmp_randclear(batched_state);
    return failed_at;
}

class BatchedRounds : public ::testing::TestWithParam<PowmKernel> {
protected:
    void SetUp() override
    {
        if (!cpu_runs_powm_kernel(GetParam()))
            GTEST_SKIP() << "this CPU has no " << powm_kernel_name(GetParam());
    }
    void TearDown() override { mr_rounds = MR_ROUNDS; }
};

INSTANTIATE_TEST_SUITE_P(Kernels, BatchedRounds, ::testing::Values(PowmKernel::AVX2, PowmKernel::IFMA),
                         [](const ::testing::TestParamInfo<PowmKernel>& info) {
                             return std::string(powm_kernel_name(info.param));
                         });

// n = p(2p-1) with p = 3 mod 4 and both factors prime: about a quarter of
// all bases are strong liars, so rounds pass now and then and a failing
// round lands at every place of a batch, in full batches (lanes 0 to 3) and
// in the partial last one.
TEST_P(BatchedRounds, ManyLiarsSameVerdictSameStateAsTheLoop)
{
    for (unsigned p_bits : {40u, 100u}) {
        mpz_t p, q, n;
        mpz_init(p);
        mpz_init(q);
        mpz_init(n);
        mpz_set_ui(p, 1);
        mpz_mul_2exp(p, p, p_bits - 1);
        mpz_add_ui(p, p, 3);  // = 3 mod 4
        for (;; mpz_add_ui(p, p, 4)) {
            mpz_mul_2exp(q, p, 1);
            mpz_sub_ui(q, q, 1);
            if (mpz_probab_prime_p(p, 30) && mpz_probab_prime_p(q, 30))
                break;
        }
        mpz_mul(n, p, q);
        std::set<uint32_t> full_lanes, partial_lanes;
        uint32_t passed = 0;
        gmp_randstate_t state;
        init_seeded_state(state, static_cast<int>(p_bits));
        for (uint32_t rounds : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 12u, 128u}) {
            mr_rounds = rounds;
            // Rounds 2..rounds run in batches; the last holds (rounds-1) % 4
            // of them when that is not 0.
            const uint32_t batched = rounds - 1;
            const uint32_t full = batched - batched % 4;
            for (int trial = 0; trial < 1500; ++trial) {
                const uint32_t failed_at = compare_paths(n, state, GetParam());
                if (failed_at == 0)
                    ++passed;
                else if (failed_at >= 2 && failed_at - 2 < full)
                    full_lanes.insert((failed_at - 2) % 4);
                else if (failed_at >= 2)
                    partial_lanes.insert((failed_at - 2) % 4);
            }
        }
        EXPECT_EQ(full_lanes, (std::set<uint32_t>{0, 1, 2, 3})) << p_bits;
        EXPECT_EQ(partial_lanes, (std::set<uint32_t>{0, 1, 2})) << p_bits;
        EXPECT_GT(passed, 0u) << "a composite that passes a few rounds";
        gmp_randclear(state);
        mpz_clear(n);
        mpz_clear(q);
        mpz_clear(p);
    }
}

TEST_P(BatchedRounds, PrimesPassAndLeaveTheStateAsTheLoop)
{
    mpz_t p;
    mpz_init(p);
    gmp_randstate_t state;
    init_seeded_state(state, 3);
    for (const char* prime : {"2147483659", "4294967291", "170141183460469231731687303715884105727"}) {
        mpz_set_str(p, prime, 10);
        for (uint32_t rounds : {0u, 1u, 2u, 5u, 8u, 128u}) {
            mr_rounds = rounds;
            EXPECT_EQ(compare_paths(p, state, GetParam()), 0u) << prime << ", " << rounds << " rounds";
        }
    }
    mr_rounds = MR_ROUNDS;
    for (int bits : {521, 1024, 1537}) {
        mpz_set_ui(p, 1);
        mpz_mul_2exp(p, p, static_cast<mp_bitcnt_t>(bits - 1));
        mpz_nextprime(p, p);
        EXPECT_EQ(compare_paths(p, state, GetParam()), 0u) << bits << " bits";
    }
    gmp_randclear(state);
    mpz_clear(p);
}

// The fastest kernel the CPU runs is the one chosen (IFMA, then AVX2)
// unless the build forces GMP; with each kernel the CPU runs, and with none,
// the search finds the same primes after the same counts (known answers of
// sizes that take batches).
TEST(MillerRabinDispatch, KnownAnswersOnEveryKernelAndOnGmp)
{
#ifdef PRIMESEARCH_GMP_POWM
    EXPECT_FALSE(ROUNDS_KERNEL.vector);
#else
    EXPECT_EQ(ROUNDS_KERNEL.vector, cpu_runs_powm_kernel(PowmKernel::AVX2) || cpu_runs_powm_kernel(PowmKernel::IFMA));
    if (ROUNDS_KERNEL.vector) {
        const PowmKernel fastest = cpu_runs_powm_kernel(PowmKernel::IFMA) ? PowmKernel::IFMA : PowmKernel::AVX2;
        EXPECT_EQ(ROUNDS_KERNEL.kernel, fastest);
    }
#endif
    prepare_prime_test();
    const KnownAnswer known[] = {known_answer(3, 128), known_answer(7, 512)};
    const RoundsKernel choices[] = {{false, PowmKernel::AVX2}, {true, PowmKernel::AVX2}, {true, PowmKernel::IFMA}};
    for (const RoundsKernel& choice : choices) {
        if (choice.vector && !cpu_runs_powm_kernel(choice.kernel))
            continue;
        rounds_kernel = choice;
        const std::string name = choice.vector ? powm_kernel_name(choice.kernel) : "GMP";
        for (const KnownAnswer& k : known) {
            const Answer a = run_search(search_simple, k.seed, k.size);
            EXPECT_EQ(a.count, k.answer.count) << k.size << " bits, " << name;
            EXPECT_EQ(a.prime, k.answer.prime) << k.size << " bits, " << name;
        }
    }
    rounds_kernel = ROUNDS_KERNEL;
}

}  // namespace
