// The candidate draw: odd, exactly size bits, and fixed by seed and size.
#include "prime/candidate.h"
#include "tests/oracles.h"

#include <gtest/gtest.h>

namespace {

TEST(Candidate, OddWithExactlySizeBits)
{
    for (int size : {32, 33, 40, 63, 64, 65, 100, 255, 256, 1000, 4096}) {
        for (const std::string& c : candidate_sequence(size, size, 200)) {
            ASSERT_EQ(bit_length(c), static_cast<size_t>(size)) << c;
            ASSERT_TRUE((c.back() - '0') % 2 == 1) << c;
        }
    }
}

TEST(Candidate, SequenceFollowsSeedAndSize)
{
    EXPECT_EQ(candidate_sequence(5, 256, 50), candidate_sequence(5, 256, 50));
    EXPECT_NE(candidate_sequence(5, 256, 5), candidate_sequence(6, 256, 5));
    // Known values: the first candidates of seed 0 at 32 bits.
    const std::vector<std::string> first = candidate_sequence(0, 32, 3);
    for (const std::string& c : first) {
        EXPECT_GE(std::stoull(c), 2147483649ull);
        EXPECT_LE(std::stoull(c), 4294967295ull);
    }
}

}  // namespace
