// The candidate encoding of the mpi messages, held to a byte-by-byte
// reference built from the candidate's bits: least significant byte first,
// exactly (size + 7) / 8 bytes, nothing written beyond them; and what bytes
// a process takes as a candidate of its size.
#include "prime/candidate.h"
#include "prime/random_state.h"
#include "search/mpi_protocol.h"
#include "tests/oracles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MpiProtocol, TagsAndLengths)
{
    EXPECT_EQ(TAG_WORK, 0);
    EXPECT_EQ(TAG_DONE, 1);
    const struct {
        int size;
        size_t nbytes;
    } lengths[] = {{32, 4}, {33, 5}, {39, 5}, {40, 5}, {41, 6}, {64, 8}, {40000, 5000},
                   {2147483647, 268435456}};
    for (const auto& l : lengths)
        EXPECT_EQ(candidate_bytes(l.size), l.nbytes) << "size " << l.size;
}

TEST(MpiProtocol, DrawnCandidatesEncodeLeastSignificantByteFirst)
{
    const unsigned char GUARD = 0xA5;
    for (int size : {32, 33, 40, 63, 64, 65, 127, 1000, 40000}) {
        gmp_randstate_t state;
        init_seeded_state(state, size);
        mpz_t c, back;
        mpz_init(c);
        mpz_init(back);
        const size_t nbytes = candidate_bytes(size);
        for (int k = 0; k < 20; ++k) {
            draw_candidate(c, state, size);
            std::vector<unsigned char> bytes(nbytes + 8, GUARD);
            encode_candidate(bytes.data(), c);
            const std::vector<unsigned char> encoded(bytes.begin(), bytes.begin() + nbytes);
            ASSERT_EQ(encoded, reference_bytes(c, nbytes)) << "size " << size;
            for (size_t i = nbytes; i < bytes.size(); ++i)
                ASSERT_EQ(bytes[i], GUARD) << "written past the candidate, size " << size;
            // Byte 0 is odd; the last byte holds exactly the top bits.
            EXPECT_EQ(bytes[0] & 1, 1);
            EXPECT_EQ(bytes[nbytes - 1] >> ((size - 1) % 8), 1) << "size " << size;
            if (size == 33) {
                EXPECT_EQ(bytes[nbytes - 1], 1);
            }
            if (size % 8 == 0) {
                EXPECT_TRUE(bytes[nbytes - 1] & 0x80);
            }
            decode_candidate(back, encoded.data(), nbytes);
            ASSERT_EQ(mpz_cmp(back, c), 0) << "size " << size;
        }
        mpz_clear(back);
        mpz_clear(c);
        gmp_randclear(state);
    }
}

// A drawn candidate holds one; the same bytes with bit 0 cleared, the top
// bit cleared or a bit above it set do not, at every place of the top bit
// in its byte.
TEST(MpiProtocol, OnlyOddNumbersOfSizeBitsHoldACandidate)
{
    for (int size : {32, 33, 39, 40, 41, 63, 64, 65, 256}) {
        gmp_randstate_t state;
        init_seeded_state(state, size);
        mpz_t c;
        mpz_init(c);
        draw_candidate(c, state, size);
        const size_t nbytes = candidate_bytes(size);
        const std::vector<unsigned char> bytes = reference_bytes(c, nbytes);
        EXPECT_TRUE(holds_candidate(bytes.data(), nbytes, size)) << "size " << size;
        const unsigned top = static_cast<unsigned>(size - 1) % 8;
        std::vector<unsigned char> even = bytes, short_top = bytes, long_top = bytes;
        even[0] &= 0xfe;
        short_top[nbytes - 1] &= static_cast<unsigned char>(~(1u << top));
        EXPECT_FALSE(holds_candidate(even.data(), nbytes, size)) << "size " << size;
        EXPECT_FALSE(holds_candidate(short_top.data(), nbytes, size)) << "size " << size;
        if (top < 7) {
            long_top[nbytes - 1] |= static_cast<unsigned char>(1u << (top + 1));
            EXPECT_FALSE(holds_candidate(long_top.data(), nbytes, size)) << "size " << size;
        }
        mpz_clear(c);
        gmp_randclear(state);
    }
}

TEST(MpiProtocol, DecodeReadsTheWholeBufferOverAnyPreviousValue)
{
    const unsigned char bytes[] = {0x01, 0x00, 0x00, 0x80, 0x01};  // 2^32 + 2^31 + 1
    mpz_t c;
    mpz_init_set_str(c, "123456789012345678901234567890", 10);
    decode_candidate(c, bytes, sizeof bytes);
    EXPECT_EQ(mpz_get_ui(c), (1ul << 32) + (1ul << 31) + 1);
    EXPECT_EQ(mpz_sizeinbase(c, 2), 33u);
    mpz_clear(c);
}

}  // namespace
