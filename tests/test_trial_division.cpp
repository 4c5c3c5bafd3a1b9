// Trial division on the real table, each test run by each row of the pass
// table this CPU runs: crafted candidates with known answers, and the rows
// held to the plain loop on random candidates of every limb count from 1 to
// 70; the dispatch and the plain loop themselves on the same known answers.
// The portable pass has its own code for one limb, for each of 2 to 8 limbs
// and for more; the AVX2 pass for one limb and for more, in blocks of 48
// primes; the IFMA pass in blocks of 64; the NEON pass in blocks of 32, the
// SVE pass in blocks of 16 vectors (32 to 128 primes at 128 to 512 bits). The crafted multiples sit at both
// places of a pair, around the boundaries of every row's groups and blocks,
// in their tails and at the ends of the table, at every code path's size.
#include "prime/candidate.h"
#include "prime/cpu.h"
#include "prime/random_state.h"
#include "prime/small_primes.h"
#include "prime/trial_division.h"
#include "tests/oracles.h"
#include "tests/rows.h"
#include "tests/survivors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

class TrialDivision : public RowTest<PassVariant> {
public:
    static void SetUpTestSuite() { prepare_prime_test(); }
protected:
    bool passes(const mpz_t n) const { return row().function(prime_groups, n); }
};

INSTANTIATE_ROW_TESTS(TrialDivision, table_rows(PASS_ROWS, PASS_ROW_COUNT));

// The rows this CPU runs, in the table's order.
std::vector<const PassVariant*> running_rows()
{
    std::vector<const PassVariant*> rows;
    for (size_t i = 0; i < PASS_ROW_COUNT; ++i)
        if (pass_row_runs(i))
            rows.push_back(PASS_ROWS[i]);
    return rows;
}

// The pick is the first row this CPU runs whose sizes hold n, on both sides
// of the one-limb boundary where the IFMA row hands over, and the table ends
// in the portable row that serves every size; a fresh process builds the
// one table of groups.
TEST(TrialDivisionDispatch, PicksTheFirstRowThisCpuRunsForTheSize)
{
    ASSERT_GE(PASS_ROW_COUNT, 1u);
    const PassVariant& last = *PASS_ROWS[PASS_ROW_COUNT - 1];
    EXPECT_STREQ(last.target, "");
    EXPECT_EQ(last.min_bits, 0u);
    EXPECT_EQ(last.max_bits, SIZE_MAX);
    EXPECT_TRUE(pass_row_runs(PASS_ROW_COUNT - 1));
    for (size_t bits : {32, 64, 65, 256, 2048, 100000}) {
        const PassVariant* expected = nullptr;
        for (const PassVariant* row : running_rows())
            if (expected == nullptr && bits >= row->min_bits && bits <= row->max_bits)
                expected = row;
        EXPECT_EQ(&pass_row(bits), expected) << bits << " bits";
    }
    if (cpu_runs("avx512f,avx512ifma") && cpu_runs("avx2,fma") && PASS_ROW_COUNT == 3) {
        EXPECT_STREQ(pass_row(64).name, "avx2");
        EXPECT_STREQ(pass_row(65).name, "ifma");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no table yet
    EXPECT_EXIT(
        {
            init_small_primes();
            std::exit(prime_groups.group_count == 360091 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A row picked in-process is the one passes_trial_division takes.
bool passes_nothing(const PrimeGroups&, const mpz_t)
{
    return false;
}

TEST(TrialDivisionDispatch, TakesTheRowATestPicks)
{
    prepare_prime_test();
    const PassVariant none = {"none", "", 0, SIZE_MAX, SIZE_MAX, passes_nothing};
    mpz_t n;
    mpz_init_set_ui(n, 100000007);
    mpz_mul_ui(n, n, 100000037);
    EXPECT_TRUE(passes_trial_division(n));
    pass_choice = &none;
    EXPECT_FALSE(passes_trial_division(n));
    pass_choice = nullptr;
    EXPECT_TRUE(passes_trial_division(n));
    mpz_clear(n);
}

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

std::vector<Crafted> crafted_cases()
{
    return {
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
}

TEST_P(TrialDivision, CraftedCandidates)
{
    mpz_t n;
    mpz_init(n);
    for (const Crafted& c : crafted_cases()) {
        mpz_set_str(n, c.n.c_str(), 10);
        EXPECT_EQ(passes(n), c.passes) << c.what;
    }
    mpz_clear(n);
}

// The plain loop, which every other test trusts, on the same known answers.
TEST(PlainLoop, CraftedCandidates)
{
    prepare_prime_test();
    mpz_t n;
    mpz_init(n);
    for (const Crafted& c : crafted_cases()) {
        mpz_set_str(n, c.n.c_str(), 10);
        EXPECT_EQ(passes_trial_division_reference(n), c.passes) << c.what;
        EXPECT_EQ(passes_trial_division(n), c.passes) << c.what;
    }
    mpz_clear(n);
}

// Sizes on both sides of limb and chunk boundaries, then a random size within
// every limb count from 1 to 70, two candidates each: about one in sixteen
// is a survivor, a full pass of the plain loop, which bounds how many the
// test can take, so each candidate's plain answer serves every pass.
TEST(PlainLoop, EveryPassMatchesItOnRandomCandidatesOfEveryLimbCount)
{
    prepare_prime_test();
    const std::vector<const PassVariant*> rows = running_rows();
    gmp_randstate_t state;
    init_seeded_state(state, 20261222);
    std::vector<int> sizes = {32, 33, 52, 53, 63, 64, 65, 104, 105, 127, 128, 200, 256, 511, 1024, 2047, 4096};
    for (int limbs = 1; limbs <= 70; ++limbs)
        sizes.push_back(std::max(32, 64 * limbs - static_cast<int>(gmp_urandomm_ui(state, 64))));
    mpz_t n;
    mpz_init(n);
    int survivors = 0;
    for (int size : sizes) {
        for (int i = 0; i < 2; ++i) {
            draw_candidate(n, state, size);
            const bool plain = passes_trial_division_reference(n);
            for (const PassVariant* row : rows)
                ASSERT_EQ(row->function(prime_groups, n), plain) << row->name << " pass, size " << size;
            survivors += plain;
        }
    }
    EXPECT_GT(survivors, 0);
    mpz_clear(n);
    gmp_randclear(state);
}

// The table's primes in ascending order, read from the bitset bit by bit.
std::vector<uint32_t> table_primes()
{
    std::vector<uint32_t> primes;
    for (size_t k = small_primes.find_first(); k != small_primes.npos; k = small_primes.find_next(k))
        primes.push_back(static_cast<uint32_t>(2 * k + 3));
    return primes;
}

// Indices into the table's primes where a pass changes hands: the first and
// last primes, both places of the pairs around the first group boundaries
// (a group of 16 primes, a block of 32, 48, 64 or 128), the last full group and
// block and the tail after them, and a spread through the middle.
std::vector<size_t> boundary_indices(size_t count)
{
    std::set<size_t> at;
    for (size_t i = 0; i < 24; ++i)
        at.insert(i);
    for (size_t boundary = 32; boundary <= 16 * 9; boundary += 16)
        for (size_t i = boundary - 2; i < boundary + 2; ++i)
            at.insert(i);
    for (size_t group : {size_t{16}, size_t{32}, size_t{48}, size_t{64}, size_t{128}}) {
        const size_t tail = count / group * group;
        for (size_t i = tail - 3; i < tail + 3 && i < count; ++i)
            at.insert(i);
    }
    for (size_t i = count - 3; i < count; ++i)
        at.insert(i);
    for (size_t i = 1000; i < count; i = i * 4 + 1)
        at.insert(i);
    return {at.begin(), at.end()};
}

// One size per code path of either pass (one limb, each of 2 to 8 limbs,
// two chunks, more), with sizes on either side of a limb boundary.
const std::vector<int> LIMB_SIZES = {56, 64, 65, 104, 128, 129, 191, 256, 257, 320, 384, 448, 512,
                                     513, 1000, 4095};

TEST_P(TrialDivision, RejectsAMultipleOfEveryBoundaryPrimeAtEveryLimbCount)
{
    const std::vector<uint32_t> primes = table_primes();
    ASSERT_EQ(primes.size(), 5761454u);
    gmp_randstate_t state;
    init_seeded_state(state, 7);
    mpz_t n, c;
    mpz_inits(n, c, nullptr);
    for (size_t index : boundary_indices(primes.size())) {
        const uint32_t p = primes[index];
        const int p_bits = static_cast<int>(64 - __builtin_clzll(p));
        // Late primes cost the fast pass nearly a whole pass each: fewer sizes.
        const bool late = index > 100000;
        for (int size : LIMB_SIZES) {
            if (late && size > 513 && index + 1 != primes.size())
                continue;
            // n = p * c with c free of the table's primes, so that p is n's
            // only factor in the table.
            survivor(c, size - p_bits, state);
            mpz_mul_ui(n, c, p);
            EXPECT_FALSE(passes(n)) << "prime " << p << " (index " << index
                                                   << ") times a survivor, size " << size;
        }
        // Where the plain loop gets there quickly, it must agree too.
        if (!late) {
            survivor(c, 200, state);
            mpz_mul_ui(n, c, p);
            EXPECT_FALSE(passes_trial_division_reference(n)) << "prime " << p;
        }
    }
    mpz_clears(n, c, nullptr);
    gmp_randclear(state);
}

TEST_P(TrialDivision, PassesProductsAndSquaresOfPrimesAboveTheTable)
{
    gmp_randstate_t state;
    init_seeded_state(state, 11);
    mpz_t n, q, r;
    mpz_inits(n, q, r, nullptr);
    for (int size : LIMB_SIZES) {
        if (size <= 1000) {
            random_prime(q, size / 2, state);
            random_prime(r, size - size / 2, state);
            mpz_mul(n, q, r);
            EXPECT_TRUE(passes(n)) << "product of two primes, size " << size;
            mpz_mul(n, q, q);
            EXPECT_TRUE(passes(n)) << "square of a prime, size " << size;
        }
        if (size <= 600) {
            random_prime(n, size, state);
            EXPECT_TRUE(passes(n)) << "prime, size " << size;
        }
        survivor(n, size, state);
        EXPECT_TRUE(passes(n)) << "product of primes, size " << size;
    }
    // The smallest such numbers: the square of the first prime above the
    // table, and the first prime above it times the last prime of 32 bits.
    mpz_set_ui(n, 100000007);
    mpz_mul_ui(n, n, 100000007);
    EXPECT_TRUE(passes(n));
    mpz_set_ui(n, 100000007);
    mpz_mul_ui(n, n, 4294967291u);
    EXPECT_TRUE(passes(n));
    mpz_clears(n, q, r, nullptr);
    gmp_randclear(state);
}

// A full pass of the plain loop costs up to a second, so the cross-check
// of survivors takes a few sizes; every one is a whole pass of both.
TEST(PlainLoop, SurvivorsAgreeWithIt)
{
    prepare_prime_test();
    gmp_randstate_t state;
    init_seeded_state(state, 13);
    mpz_t n, q, r;
    mpz_inits(n, q, r, nullptr);
    for (int size : {64, 129, 448, 1000}) {
        random_prime(q, size / 2, state);
        random_prime(r, size - size / 2, state);
        mpz_mul(n, q, r);
        EXPECT_TRUE(passes_trial_division_reference(n)) << size;
        EXPECT_TRUE(passes_trial_division(n)) << size;
    }
    mpz_clears(n, q, r, nullptr);
    gmp_randclear(state);
}

// Random candidates with a factor among the first 10000 primes, at every
// size from 32 to 4096 bits in steps that cross each limb boundary: the plain
// loop stops at that factor, so a thousand of them cost little. Survivors
// have their own tests above.
TEST_P(TrialDivision, RandomNonSurvivorsAgreeWithPlainLoop)
{
    std::vector<uint32_t> first = table_primes();
    first.resize(10000);
    gmp_randstate_t state;
    init_seeded_state(state, 17);
    mpz_t n;
    mpz_init(n);
    int checked = 0;
    for (int size = 32; size <= 4096; size += size < 600 ? 7 : 61) {
        for (int i = 0; i < 12; ++i) {
            draw_candidate(n, state, size);
            bool has_factor = false;
            for (uint32_t p : first)
                if ((has_factor = mpz_divisible_ui_p(n, p) != 0))
                    break;
            if (!has_factor)
                continue;
            ASSERT_FALSE(passes_trial_division_reference(n)) << "size " << size;
            ASSERT_FALSE(passes(n)) << "size " << size;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    mpz_clear(n);
    gmp_randclear(state);
}

}  // namespace
