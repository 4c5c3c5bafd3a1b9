// Method threaded beyond what every parallel method owes simple
// (test_search_methods.cpp): the automatic pool; many short searches with
// far more workers than cores all end and leave no thread behind; a pool
// the system cannot build throws only after every started worker has
// ended, and one beyond the system's task limit throws at once.
#include "search/search.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <boost/thread/exceptions.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

class SearchThreaded : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
};

Answer run_threaded(int threads, int seed, int size)
{
    mpz_t result;
    mpz_init(result);
    return answer_of(search_threaded(threads, seed, result, size), result);
}

// A prime of exactly size bits among the first count candidates of the
// seed's sequence: the workers drew from the one shared state, and counted
// every draw.
void expect_drawn_prime(const Answer& a, int seed, int size, const std::string& label)
{
    ASSERT_GE(a.count, 1u) << label;
    EXPECT_EQ(bit_length(a.prime), static_cast<size_t>(size)) << label;
    EXPECT_TRUE(is_probable_prime(a.prime)) << label;
    const auto drawn = candidate_sequence(seed, size, a.count);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), a.prime), drawn.end()) << label;
}

TEST_F(SearchThreaded, AutomaticPoolReturnsOneOfTheDrawnPrimes)
{
    // threads 0 is one worker per hardware thread.
    expect_drawn_prime(run_threaded(0, 5, 64), 5, 64, "threads 0");
}

TEST_F(SearchThreaded, ManyShortSearchesWithManyMoreWorkersThanCores)
{
    // 32-bit primes are dense, so workers often pass close together: late
    // hand-overs, and hand-overs before the coordinator waits. A lost wake-up
    // or a join behind a held lock hangs here (the test has a timeout).
    const int before = idle_thread_count();
    for (int seed = 0; seed < 20; ++seed)
        expect_drawn_prime(run_threaded(16, seed, 32), seed, 32, "seed " + std::to_string(seed));
    EXPECT_EQ(settled_thread_count(before), before);
}

// Meant for a child process: limits it to spare tasks beyond its own, runs a
// search with threads workers, which cannot be built, and exits 0 when it
// threw boost::thread_resource_error with no worker left running and the
// caller's integer as it was. Otherwise: 2 limit not set, 3 nothing thrown,
// 4 a worker still running, 5 the caller's integer changed, SIGALRM when the
// search took over 20 s.
[[noreturn]] void search_unbuildable_pool(int threads, int spare)
{
    const int before = idle_thread_count();
    if (!limit_threads(before + spare))
        ::_exit(2);
    ::alarm(20);
    mpz_t result;
    mpz_init(result);
    int code = 3;
    try {
        search_threaded(threads, 7, result, 32);
    } catch (const boost::thread_resource_error&) {
        code = settled_thread_count(before) != before ? 4 : mpz_sgn(result) != 0 ? 5 : 0;
    }
    ::_exit(code);
}

TEST_F(SearchThreaded, UnbuildablePoolStopsItsWorkersThenThrows)
{
    // The pool of 1000 fails after the workers that fit (none for a spare
    // of 0) have started.
    for (int spare : {0, 3})
        EXPECT_EXIT(search_unbuildable_pool(1000, spare), ::testing::ExitedWithCode(0), "")
            << "spare " << spare;
}

TEST_F(SearchThreaded, PoolBeyondTheSystemFailsAtOnce)
{
    // No system runs 2147483647 tasks, so the search fails before it starts
    // a worker. Were it to start the 1000 that the child allows, stopping
    // them would take each through its candidate first, and the alarm ends
    // a search that takes that long.
    EXPECT_EXIT(search_unbuildable_pool(2147483647, 1000), ::testing::ExitedWithCode(0), "");
}

}  // namespace
