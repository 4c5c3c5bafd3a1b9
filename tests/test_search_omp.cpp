// Method omp: a team of one answers as simple does; larger teams draw from
// the same sequence and return one of its primes.
#include "search/search.h"
#include "tests/support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <string>

namespace {

class SearchOmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
    void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
};

TEST_F(SearchOmp, TeamOfOneEqualsSimple)
{
    omp_set_num_threads(1);
    for (int size : {32, 64, 100, 192})
        for (int seed : {0, 3, 77}) {
            const Answer o = run_search(search_omp, seed, size);
            const Answer s = run_search(search_simple, seed, size);
            EXPECT_EQ(o.count, s.count) << "seed " << seed << " size " << size;
            EXPECT_EQ(o.prime, s.prime) << "seed " << seed << " size " << size;
        }
}

TEST_F(SearchOmp, LargerTeamsReturnOneOfTheDrawnPrimes)
{
    for (int team : {2, 3, 8, 32}) {
        omp_set_num_threads(team);
        for (int seed : {1, 2}) {
            const int size = 128;
            const Answer a = run_search(search_omp, seed, size);
            ASSERT_GE(a.count, 1u);
            EXPECT_EQ(bit_length(a.prime), static_cast<size_t>(size));
            EXPECT_TRUE(is_probable_prime(a.prime));
            const auto drawn = candidate_sequence(seed, size, a.count);
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), a.prime), drawn.end())
                << "team " << team << " seed " << seed;
        }
    }
}

TEST_F(SearchOmp, ManyShortSearchesWithALargeTeam)
{
    omp_set_num_threads(64);
    for (int seed = 0; seed < 40; ++seed) {
        const Answer a = run_search(search_omp, seed, 32);
        EXPECT_EQ(bit_length(a.prime), 32u);
        EXPECT_TRUE(is_probable_prime(a.prime));
    }
}

}  // namespace
