// The small-prime table: its known facts, agreement with the plain sieve
// bit for bit and block for block, spot checks against GMP, and the groups
// that every trial-division pass reads, derived from it.
#include "prime/small_primes.h"
#include "prime/block_primes.h"
#include "prime/cpu.h"
#include "prime/prime_groups.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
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

// Every group's first and last prime, and all between, in order, as the
// sieve builds them; the last of the 360091 groups holds the last 14 primes
// and two copies of 99999989.
TEST_F(SmallPrimes, GroupsHoldEveryPrimeInOrder)
{
    init_small_primes();
    ASSERT_EQ(prime_groups.group_count, 360091u);
    size_t k = small_primes.find_first();
    for (size_t g = 0; g < prime_groups.group_count; ++g) {
        const PrimeGroup& group = prime_groups.groups[g];
        for (size_t slot = 0; slot < GROUP_PRIMES; ++slot) {
            const uint32_t p = group.base + group.offset[slot];
            if (k == small_primes.npos) {
                ASSERT_EQ(p, 99999989u) << "padding of group " << g;
                continue;
            }
            ASSERT_EQ(p, 2 * k + 3) << "group " << g << ", slot " << slot;
            k = small_primes.find_next(k);
        }
    }
    EXPECT_EQ(k, small_primes.npos);
    EXPECT_EQ(prime_groups.groups[0].base, 3u);
    EXPECT_EQ(prime_groups.groups[0].offset[0], 0u);
}

// Every row that turns blocks into numbers, against a loop over the bits,
// on runs of every length to 70 blocks: empty and full blocks (two full
// ones side by side, 64 bits set at once), single bits at both ends, and
// random blocks of every density.
TEST(BlockPrimes, EveryRowFindsEverySetBit)
{
    std::vector<uint32_t> blocks = {0,   ~0u, 1, 0x80000000u, 0x80000001u, ~0u, ~0u, 0xffff0000u, 0x0000ffffu,
                                    0x00018000u};
    uint64_t state = 12345;
    for (int i = 0; i < 200; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const uint32_t a = static_cast<uint32_t>(state >> 32), b = static_cast<uint32_t>(state);
        blocks.push_back(i % 3 == 0 ? a & b : i % 3 == 1 ? a : a | b);
    }
    for (size_t r = 0; r < BLOCK_PRIMES_ROW_COUNT; ++r) {
        const BlockPrimesVariant& row = *BLOCK_PRIMES_ROWS[r];
        if (!cpu_runs(row.target)) {
            std::cout << "skipped " << row.name << ": this CPU does not run " << row.target << "\n";
            continue;
        }
        for (size_t start : {size_t{0}, size_t{5}, size_t{100}}) {
            for (size_t count = 0; count <= 70 && start + count <= blocks.size(); ++count) {
                const uint32_t first = 3 + 64 * static_cast<uint32_t>(start);
                std::vector<uint32_t> expected;
                for (size_t k = 0; k < 32 * count; ++k)
                    if ((blocks[start + k / 32] >> (k % 32)) & 1)
                        expected.push_back(first + 2 * static_cast<uint32_t>(k));
                std::vector<uint32_t> out(32 * count + BLOCK_PRIMES_SLACK);
                const size_t written = row.function(blocks.data() + start, count, first, out.data());
                out.resize(written);
                ASSERT_EQ(out, expected) << row.name << ", " << count << " blocks from " << start;
            }
        }
    }
}

// A second build, as the plain one after the fast one or a rebuild, leaves
// the same table, and the groups rebuilt from the bitset are the ones the
// sieve built.
TEST_F(SmallPrimes, RebuildGivesTheSameTable)
{
    init_small_primes();
    std::vector<uint32_t> before;
    boost::to_block_range(small_primes, std::back_inserter(before));
    const std::vector<PrimeGroup> built(prime_groups.groups, prime_groups.groups + prime_groups.group_count);
    init_small_primes_reference();
    build_prime_groups();
    std::vector<uint32_t> after;
    boost::to_block_range(small_primes, std::back_inserter(after));
    EXPECT_TRUE(before == after);
    EXPECT_EQ(small_prime_limit, 99999989u);
    ASSERT_EQ(prime_groups.group_count, built.size());
    EXPECT_EQ(std::memcmp(prime_groups.groups, built.data(), built.size() * sizeof(PrimeGroup)), 0);
    EXPECT_EQ(prime_groups.groups[0].base, 3u);
}

}  // namespace
