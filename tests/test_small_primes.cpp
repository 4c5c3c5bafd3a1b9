// The small-prime table: its known facts, agreement with the plain sieve
// bit for bit and block for block, and spot checks against GMP.
#include "prime/small_primes.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SmallPrimes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
};

TEST_F(SmallPrimes, KnownFacts)
{
    EXPECT_EQ(small_prime_limit, 99999989u);
    EXPECT_EQ(small_primes.size(), 49999994u);
    EXPECT_EQ(small_primes.num_blocks(), 1562500u);
    EXPECT_EQ(small_primes.count(), 5761454u);  // pi(10^8) - 1: the prime 2 has no bit
    EXPECT_TRUE(small_primes[0]);               // 3
    EXPECT_TRUE(small_primes[1]);               // 5
    EXPECT_TRUE(small_primes[2]);               // 7
    EXPECT_FALSE(small_primes[3]);              // 9
    EXPECT_TRUE(small_primes[49999993]);        // 99999989
    EXPECT_FALSE(small_primes[49999992]);       // 99999987 = 3 * 33333329
}

TEST_F(SmallPrimes, SpotChecksAgainstGmp)
{
    // Around the ends and every 2^k boundary of the odd numbers.
    std::vector<uint32_t> odd;
    for (uint32_t m = 3; m < 2000; m += 2)
        odd.push_back(m);
    for (uint32_t m = 99998001; m <= 99999989; m += 2)
        odd.push_back(m);
    for (uint32_t k = 11; k < 27; ++k)
        for (uint32_t m = (1u << k) - 41; m < (1u << k) + 41; m += 2)
            odd.push_back(m);
    for (uint32_t m : odd)
        EXPECT_EQ(small_primes[(m - 3) / 2], is_probable_prime(std::to_string(m))) << m;
}

TEST_F(SmallPrimes, SameBlocksAsPlainSieve)
{
    std::vector<uint32_t> fast;
    boost::to_block_range(small_primes, std::back_inserter(fast));
    const uint32_t fast_limit = small_prime_limit;

    init_small_primes_reference();
    std::vector<uint32_t> plain;
    boost::to_block_range(small_primes, std::back_inserter(plain));
    EXPECT_EQ(fast_limit, small_prime_limit);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_TRUE(fast == plain);
}

}  // namespace
