// Method simple: known answers, determinism, and agreement with an oracle
// that walks the same candidate sequence with GMP's own primality test.
#include "prime/miller_rabin.h"
#include "search/search.h"
#include "tests/support.h"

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
    struct Known {
        int seed, size;
        uint32_t count;
        const char* prime;
    };
    const Known known[] = {
        // seed, size, count, prime: fixed by GMP's Mersenne Twister and the draw.
        {1, 32, 7, "3152179427"},
        {2, 64, 25, "12838942055884923137"},
        {3, 128, 13, "221689490056199722572787285958058519277"},
        {1, 256, 448, "73842212377073895506540213229677050943336197628605745699466273066091118873851"},
        {7, 512, 5, "6779599001578439239225464169327829957929796887413492614986318216239654562877918594388321539271115334137537647858934481362045317432527458153214108406444601"},
    };
    for (const Known& k : known) {
        const Answer a = simple(k.seed, k.size);
        EXPECT_EQ(a.count, k.count) << "seed " << k.seed << " size " << k.size;
        EXPECT_EQ(a.prime, k.prime) << "seed " << k.seed << " size " << k.size;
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
