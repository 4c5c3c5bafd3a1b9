// Method omp beyond what every parallel method owes simple
// (test_search_methods.cpp): many short searches with a team far larger
// than the machine, where threads often pass close together and publish
// one after another, all end with a prime of the size asked for.
#include "search/search.h"
#include "tests/oracles.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace {

class SearchOmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
    void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
};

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
