// Miller-Rabin: strong pseudoprimes to the first prime bases (OEIS A014233)
// pass exactly those bases; primes pass every round; composites, the
// pseudoprimes among them, fail 128 random rounds. The batched rounds of
// each row of the rounds' table are held to the one-round loop: the same
// verdict and the same base state left behind, with a failing round at
// every lane of a full batch and of the partial last one (a row the CPU
// lacks is skipped); and the search gives its known answers on every row of
// both tables.
#include "prime/first_round.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/rounds.h"
#include "search/search.h"
#include "tests/oracles.h"
#include "tests/rows.h"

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
struct Paths {
    MillerRabin loop, batched;
    mpz_t a, b;
    Paths()
    {
        mpz_init(a);
        mpz_init(b);
    }
    ~Paths()
    {
        mpz_clear(a);
        mpz_clear(b);
    }
    uint32_t compare(const mpz_t n, gmp_randstate_t state, const RoundsVariant& rounds)
    {
        gmp_randstate_t loop_state, batched_state;
        gmp_randinit_set(loop_state, state);
        gmp_randinit_set(batched_state, state);
        gmp_urandomb_ui(state, 32);
        uint32_t failed_at = 0;
        miller_rabin_prepare(loop, n);
        for (uint32_t round = 0; round < mr_rounds && failed_at == 0; ++round)
            if (!miller_rabin_round(loop, loop_state, n))
                failed_at = round + 1;
        EXPECT_EQ(miller_rabin_with(batched, batched_state, n, rounds), failed_at == 0)
            << mr_rounds << " rounds";
        mpz_urandomb(a, loop_state, 64);
        mpz_urandomb(b, batched_state, 64);
        EXPECT_EQ(mpz_cmp(a, b), 0) << "state left behind, " << mr_rounds << " rounds";
        gmp_randclear(loop_state);
        gmp_randclear(batched_state);
        return failed_at;
    }
};

class BatchedRounds : public RowTest<RoundsVariant> {
protected:
    void tear_down_row() override { mr_rounds = MR_ROUNDS; }
};

INSTANTIATE_ROW_TESTS(BatchedRounds, fast_rows(ROUNDS_ROWS, ROUNDS_ROW_COUNT));

// n = p(2p-1) with p = 3 mod 4 and both factors prime: about a quarter of
// all bases are strong liars, so rounds pass now and then and a failing
// round lands at every lane of a batch, in full batches (lanes 0 to B-1)
// and in the partial last one, of each size from 1 to B-1 (lanes 0 to
// B-2, the last in a batch of B-1). A failure at lane B-1 needs B passing
// rounds in a row, about one trial in 4^B, so the 80-bit n runs at least
// 15000 trials and on until it has seen every lane (at most six million;
// about 310,000 for B = 8); the 200-bit one, 6000 trials.
TEST_P(BatchedRounds, ManyLiarsSameVerdictSameStateAsTheLoop)
{
    const uint32_t lanes = static_cast<uint32_t>(row().kernel->lanes);
    std::set<uint32_t> every_full, every_partial;
    for (uint32_t lane = 0; lane < lanes; ++lane)
        (lane + 1 < lanes ? every_partial : every_full).insert(lane);
    every_full.insert(every_partial.begin(), every_partial.end());
    // Rounds 2..rounds run in batches; the last holds (rounds-1) % B of
    // them when that is not 0: B rounds leave a partial batch of B-1. After
    // the first shapes, one full batch and then each partial count from 1
    // to B-1, so that with eight lanes the counts 3 to 6 are met too.
    std::vector<uint32_t> rounds_of_trial = {lanes, lanes + 1, 2 * lanes + 1, 2, 3, MR_ROUNDS};
    for (uint32_t partial = 1; partial < lanes; ++partial)
        rounds_of_trial.push_back(1 + lanes + partial);
    Paths paths;
    for (unsigned p_bits : {40u, 100u}) {
        mpz_t p, n;
        mpz_init(p);
        mpz_init(n);
        many_liar_factor(p, p_bits);
        mpz_mul(n, p, p);
        mpz_mul_2exp(n, n, 1);
        mpz_sub(n, n, p);
        // Lanes seen failing, and lanes seen passing (a liar: the round
        // of a lane whose verdict the loop reached and went on from), in
        // full batches and in the partial last one. A lane that passes
        // where the loop's base fails, or fails where it passes, shows
        // only in a trial that reaches it, so the trials go on until every
        // lane has been reached both ways.
        std::set<uint32_t> full_lanes, partial_lanes, full_liars, partial_liars;
        uint32_t passed = 0;
        gmp_randstate_t state;
        init_seeded_state(state, static_cast<int>(p_bits));
        const bool until_every_lane = p_bits == 40;
        const uint32_t trials = until_every_lane ? 6000000 : 6000;
        for (uint32_t trial = 0; trial < trials; ++trial) {
            mr_rounds = rounds_of_trial[trial % rounds_of_trial.size()];
            const uint32_t batched = mr_rounds - 1;
            const uint32_t full = batched - batched % lanes;
            const uint32_t failed_at = paths.compare(n, state, row());
            if (::testing::Test::HasFailure())
                break;
            if (failed_at == 0)
                ++passed;
            else if (failed_at >= 2 && failed_at - 2 < full)
                full_lanes.insert((failed_at - 2) % lanes);
            else if (failed_at >= 2)
                partial_lanes.insert((failed_at - 2) % lanes);
            const uint32_t reached = failed_at == 0 ? batched : failed_at >= 2 ? failed_at - 2 : 0;
            for (uint32_t i = 0; i < reached; ++i)
                (i < full ? full_liars : partial_liars).insert(i % lanes);
            if (until_every_lane && trial >= 15000 && full_lanes == every_full && partial_lanes == every_partial &&
                full_liars == every_full && partial_liars == every_partial && passed > 0)
                break;
        }
        if (until_every_lane) {
            EXPECT_EQ(full_lanes, every_full) << p_bits;
            EXPECT_EQ(partial_lanes, every_partial) << p_bits;
            EXPECT_EQ(full_liars, every_full) << p_bits;
            EXPECT_EQ(partial_liars, every_partial) << p_bits;
        }
        EXPECT_GT(passed, 0u) << "a composite that passes a few rounds";
        gmp_randclear(state);
        mpz_clear(n);
        mpz_clear(p);
    }
}

TEST_P(BatchedRounds, PrimesPassAndLeaveTheStateAsTheLoop)
{
    mpz_t p;
    mpz_init(p);
    gmp_randstate_t state;
    init_seeded_state(state, 3);
    Paths paths;
    for (const char* prime : {"2147483659", "4294967291", "170141183460469231731687303715884105727"}) {
        mpz_set_str(p, prime, 10);
        for (uint32_t rounds : {0u, 1u, 2u, 5u, 8u, 9u, 10u, 17u, 128u}) {
            mr_rounds = rounds;
            EXPECT_EQ(paths.compare(p, state, row()), 0u) << prime << ", " << rounds << " rounds";
        }
    }
    mr_rounds = MR_ROUNDS;
    for (int bits : {521, 1024, 1537}) {
        mpz_set_ui(p, 1);
        mpz_mul_2exp(p, p, static_cast<mp_bitcnt_t>(bits - 1));
        mpz_nextprime(p, p);
        EXPECT_EQ(paths.compare(p, state, row()), 0u) << bits << " bits";
    }
    gmp_randclear(state);
    mpz_clear(p);
}

// The search finds the same primes after the same counts (known answers of
// sizes that take batches) with the rows picked as they stand.
void expect_known_answers(const std::string& rows)
{
    prepare_prime_test();
    const KnownAnswer known[] = {known_answer(3, 128), known_answer(7, 512)};
    for (const KnownAnswer& k : known) {
        const Answer a = run_search(search_simple, k.seed, k.size);
        EXPECT_EQ(a.count, k.answer.count) << k.size << " bits, " << rows;
        EXPECT_EQ(a.prime, k.answer.prime) << k.size << " bits, " << rows;
    }
}

// Each table ends in its portable row, GMP, which serves every size; the
// tables' own picks give the known answers.
TEST(MillerRabinDispatch, KnownAnswersOfTheTablesPicks)
{
    EXPECT_EQ(ROUNDS_ROWS[ROUNDS_ROW_COUNT - 1], &ROUNDS_PORTABLE);
    EXPECT_EQ(FIRST_ROUND_ROWS[FIRST_ROUND_ROW_COUNT - 1], &FIRST_ROUND_PORTABLE);
    expect_known_answers("the tables' picks");
}

// So does each row of either table, picked for every size: CHOICE is where
// a test picks that table's row.
template <class Row, const Row** CHOICE>
class PickedRow : public RowTest<Row> {
protected:
    void tear_down_row() override { *CHOICE = nullptr; }
    void expect_known_answers_on_row(const std::string& table)
    {
        *CHOICE = &this->row();
        expect_known_answers(table + " on " + this->row().name);
    }
};

using PickedRoundsRow = PickedRow<RoundsVariant, &rounds_choice>;
using PickedFirstRoundRow = PickedRow<FirstRoundVariant, &first_round_choice>;
INSTANTIATE_ROW_TESTS(PickedRoundsRow, table_rows(ROUNDS_ROWS, ROUNDS_ROW_COUNT));
INSTANTIATE_ROW_TESTS(PickedFirstRoundRow, table_rows(FIRST_ROUND_ROWS, FIRST_ROUND_ROW_COUNT));

TEST_P(PickedRoundsRow, SearchGivesTheKnownAnswers)
{
    expect_known_answers_on_row("rounds");
}

TEST_P(PickedFirstRoundRow, SearchGivesTheKnownAnswers)
{
    expect_known_answers_on_row("first round");
}

}  // namespace
