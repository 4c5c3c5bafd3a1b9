// Method threaded when memory runs out while its pool is built. This program
// replaces the global operator new so that the k-th allocation from the
// moment of arming fails, for k = 0, 1, 2, ... until a search gets through:
// every allocation of thread objects, thread records and the pool's list is
// made to fail once. Each failure must leave as std::bad_alloc, with every
// worker already started stopped and joined and the caller's integer as it
// was.
#include "search/search.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations_left{-1};  // below 0: nothing fails

}  // namespace

void* operator new(std::size_t size)
{
    if (allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// GCC takes the free of a pointer from the replaced operator new for a
// mismatch; malloc and free are the pair both replacements use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

TEST(SearchThreadedFaults, EveryFailedAllocationStopsTheStartedWorkers)
{
    prepare_prime_test();
    const int before = idle_thread_count();
    const int workers = 3;
    long fail_at = 0;
    for (;; ++fail_at) {
        ASSERT_LT(fail_at, 100) << "the search never got through";
        mpz_t result;
        mpz_init(result);
        bool thrown = false;
        uint32_t count = 0;
        allocations_left = fail_at;
        try {
            count = search_threaded(workers, 11, result, 32);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        allocations_left = -1;
        EXPECT_EQ(settled_thread_count(before), before) << "failing allocation " << fail_at;
        if (!thrown) {
            EXPECT_GE(count, 1u);
            EXPECT_EQ(mpz_sizeinbase(result, 2), 32u);
            mpz_clear(result);
            break;
        }
        EXPECT_EQ(mpz_sgn(result), 0) << "failing allocation " << fail_at;
        mpz_clear(result);
    }
    // At least the thread object and its record for each worker.
    EXPECT_GE(fail_at, 2 * workers);
}

}  // namespace
