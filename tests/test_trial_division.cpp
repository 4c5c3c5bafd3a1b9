// Trial division: crafted candidates with known answers, and the fast path
// held to the plain loop on random candidates of many sizes.
#include "prime/candidate.h"
#include "prime/small_primes.h"
#include "prime/trial_division.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TrialDivision : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepare_prime_test(); }
};

struct Crafted {
    const char* what;
    std::string n;  // decimal
    bool passes;
};

std::string product(const std::vector<const char*>& factors)
{
    mpz_t p, f;
    mpz_init_set_ui(p, 1);
    mpz_init(f);
    for (const char* factor : factors) {
        mpz_set_str(f, factor, 10);
        mpz_mul(p, p, f);
    }
    char* text = mpz_get_str(nullptr, 10, p);
    std::string decimal(text);
    free(text);
    mpz_clears(p, f, nullptr);
    return decimal;
}

TEST_F(TrialDivision, CraftedCandidates)
{
    const std::vector<Crafted> cases = {
        {"3 times a prime", product({"3", "1000000007"}), false},
        {"multiple of 3, 512 bits", product({"3", "11", "1000000007", "1000000009",
                                             "340282366920938463463374607431768211507"}), false},
        {"last prime of the table times the first prime above it",
         product({"99999989", "100000007"}), false},
        {"last prime of the table times a large prime",
         product({"99999989", "340282366920938463463374607431768211507"}), false},
        {"second-last prime of the table squared times a prime",
         product({"99999971", "99999971", "100000007"}), false},
        {"two primes above the bound", product({"100000007", "100000037"}), true},
        {"square of the first prime above the bound", product({"100000007", "100000007"}), true},
        {"prime 2^31 - 1 times 2^61 - 1", product({"2147483647", "2305843009213693951"}), true},
        {"prime 2^61 - 1", "2305843009213693951", true},
        {"prime 2^127 - 1", "170141183460469231731687303715884105727", true},
        {"smallest 32-bit candidate 2^31 + 1 = 3 * 715827883", "2147483649", false},
        {"largest 32-bit candidate 2^32 - 1 = 3 * 5 * 17 * 257 * 65537", "4294967295", false},
        {"prime 4294967291", "4294967291", true},
    };
    mpz_t n;
    mpz_init(n);
    for (const Crafted& c : cases) {
        mpz_set_str(n, c.n.c_str(), 10);
        EXPECT_EQ(passes_trial_division(n), c.passes) << c.what;
        EXPECT_EQ(passes_trial_division_reference(n), c.passes) << c.what;
    }
    mpz_clear(n);
}

TEST_F(TrialDivision, FastPathMatchesPlainLoopOnRandomCandidates)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 20261222);
    mpz_t n;
    mpz_init(n);
    int survivors = 0;
    for (int size : {32, 33, 63, 64, 65, 127, 128, 200, 256, 511, 1024, 2047, 4096}) {
        for (int i = 0; i < 40; ++i) {
            draw_candidate(n, state, size);
            const bool fast = passes_trial_division(n);
            ASSERT_EQ(fast, passes_trial_division_reference(n)) << "size " << size;
            survivors += fast;
        }
    }
    EXPECT_GT(survivors, 0);
    mpz_clear(n);
    gmp_randclear(state);
}

}  // namespace
