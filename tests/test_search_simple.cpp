// Method simple: known answers, determinism, and agreement with an oracle
// that walks the same candidate sequence with GMP's own primality test.
#include "prime/miller_rabin.h"
#include "search/search.h"
#include "tests/oracles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SearchSimple : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
    void SetUp() override { mr_rounds = MR_ROUNDS; }
};

Answer simple(int seed, int size)
{
    return run_search(search_simple, seed, size);
}

TEST_F(SearchSimple, KnownAnswers)
{
    ASSERT_GE(known_answers().size(), 5u);
    for (const KnownAnswer& k : known_answers()) {
        const Answer a = simple(k.seed, k.size);
        EXPECT_EQ(a.count, k.answer.count) << "seed " << k.seed << " size " << k.size;
        EXPECT_EQ(a.prime, k.answer.prime) << "seed " << k.seed << " size " << k.size;
    }
}

TEST_F(SearchSimple, FirstPrimeOfTheSequenceWithExactlySizeBits)
{
    for (int size : {32, 33, 53, 54, 64, 65, 96, 127, 160}) {
        for (int seed : {0, 1, 2, 99, 2147483647}) {
            const Answer a = simple(seed, size);
            const Answer oracle = first_prime_of_sequence(seed, size);
            EXPECT_EQ(a.count, oracle.count) << "seed " << seed << " size " << size;
            EXPECT_EQ(a.prime, oracle.prime) << "seed " << seed << " size " << size;
            EXPECT_EQ(bit_length(a.prime), static_cast<size_t>(size));
        }
    }
}

TEST_F(SearchSimple, SameSeedSameAnswer)
{
    const Answer a = simple(424242, 128), b = simple(424242, 128);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.prime, b.prime);
}

TEST_F(SearchSimple, ZeroRoundsTakesTheFirstSurvivorOfTrialDivision)
{
    // Above 53 bits some survivors are composite; with no rounds the first
    // survivor is the answer, prime or not, and never after the real one.
    mr_rounds = 0;
    for (int seed = 0; seed < 10; ++seed) {
        const Answer a = simple(seed, 200);
        const Answer oracle = first_prime_of_sequence(seed, 200);
        EXPECT_LE(a.count, oracle.count);
        EXPECT_EQ(bit_length(a.prime), 200u);
    }
}

}  // namespace
