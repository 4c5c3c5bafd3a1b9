// Miller-Rabin: strong pseudoprimes to the first prime bases (OEIS A014233)
// pass exactly those bases; primes pass every round; composites, the
// pseudoprimes among them, fail 128 random rounds.
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const unsigned PRIME_BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43};

struct Pseudoprime {
    const char* n;
    int bases_passed;  // strong pseudoprime to the first bases_passed prime bases
};

// A014233: the smallest odd composite that is a strong pseudoprime to all
// of the first k prime bases (repeated entries merged).
const Pseudoprime A014233[] = {
    {"2047", 1},
    {"1373653", 2},
    {"25326001", 3},
    {"3215031751", 4},
    {"2152302898747", 5},
    {"3474749660383", 6},
    {"341550071728321", 8},
    {"3825123056546413051", 11},
    {"318665857834031151167461", 12},
    {"3317044064679887385961981", 13},
};

class MillerRabinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mr_rounds = MR_ROUNDS;
        init_seeded_state(state, 7);
        mpz_init(n);
    }
    void TearDown() override
    {
        mpz_clear(n);
        gmp_randclear(state);
    }
    bool with_base(unsigned base)
    {
        miller_rabin_prepare(record, n);
        mpz_set_ui(record.x, base);
        return strong_probable_prime(record, n);
    }
    MillerRabin record;
    gmp_randstate_t state;
    mpz_t n;
};

TEST_F(MillerRabinTest, StrongPseudoprimesPassExactlyTheirBases)
{
    for (const Pseudoprime& p : A014233) {
        mpz_set_str(n, p.n, 10);
        for (int i = 0; i < p.bases_passed; ++i)
            EXPECT_TRUE(with_base(PRIME_BASES[i])) << p.n << " base " << PRIME_BASES[i];
        EXPECT_FALSE(with_base(PRIME_BASES[p.bases_passed])) << p.n;
    }
}

TEST_F(MillerRabinTest, CompositesFailRandomRounds)
{
    std::vector<std::string> composites;
    for (const Pseudoprime& p : A014233)
        if (std::string(p.n).size() >= 10)
            composites.push_back(p.n);
    composites.push_back("3825123056546413051");          // Carmichael too
    composites.push_back("10000000140000000049");         // 100000007^2
    composites.push_back("10000000440000000259");         // 100000007 * 100000037
    composites.push_back("4294967297");                   // F5 = 641 * 6700417
    for (const std::string& c : composites) {
        mpz_set_str(n, c.c_str(), 10);
        EXPECT_FALSE(miller_rabin(record, state, n)) << c;
    }
}

TEST_F(MillerRabinTest, PrimesPassEveryRound)
{
    std::vector<std::string> primes = {"2147483659", "4294967291", "2305843009213693951",
                                       "170141183460469231731687303715884105727"};
    mpz_t p;
    mpz_init_set_ui(p, 1);
    mpz_mul_2exp(p, p, 700);
    for (int i = 0; i < 5; ++i) {
        mpz_nextprime(p, p);
        char* text = mpz_get_str(nullptr, 10, p);
        primes.emplace_back(text);
        free(text);
    }
    mpz_clear(p);
    for (const std::string& prime : primes) {
        mpz_set_str(n, prime.c_str(), 10);
        EXPECT_TRUE(miller_rabin(record, state, n)) << prime;
    }
}

TEST_F(MillerRabinTest, PreparationAndEdgeBases)
{
    // 2^31 + 11 = 2147483659 is prime and 3 mod 4: s = 1, nothing is squared.
    mpz_set_str(n, "2147483659", 10);
    miller_rabin_prepare(record, n);
    EXPECT_EQ(record.s, 1u);
    EXPECT_EQ(mpz_cmp_ui(record.d, 1073741829), 0);

    // 4294967297 - 1 = 2^32: s = 32, d = 1.
    mpz_set_str(n, "4294967297", 10);
    miller_rabin_prepare(record, n);
    EXPECT_EQ(record.s, 32u);
    EXPECT_EQ(mpz_cmp_ui(record.d, 1), 0);

    // The base n - 1 passes any odd n, since d is odd.
    mpz_set_str(n, "10000000440000000259", 10);
    miller_rabin_prepare(record, n);
    mpz_set(record.x, record.n_minus_1);
    EXPECT_TRUE(strong_probable_prime(record, n));
}

TEST_F(MillerRabinTest, ZeroRoundsAcceptsAfterPreparing)
{
    mr_rounds = 0;
    mpz_set_str(n, "10000000440000000259", 10);  // composite
    EXPECT_TRUE(miller_rabin(record, state, n));
    EXPECT_EQ(record.s, 1u);
    mpz_t expected;
    mpz_init_set_str(expected, "5000000220000000129", 10);
    EXPECT_EQ(mpz_cmp(record.d, expected), 0);
    mpz_clear(expected);
}

}  // namespace
