// The vector pass on tables of its own: the bounds that keep its doubles
// exact, at their extremes, and a divisor at every place of a group of 16
// and a block of 48 primes, including the ragged last group and block. The
// tables are small, so every case costs a moment; each answer is held to
// mpz_divisible_ui_p. Skipped on a CPU without AVX2 and FMA.
#include "prime/random_state.h"
#include "prime/small_primes.h"
#include "prime/vector_pass.h"
#include "prime/vector_table.h"
#include "tests/support.h"
#include "tests/survivors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class VectorPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cpu_runs_vector_pass())
            GTEST_SKIP() << "this CPU has no AVX2 and FMA";
    }
};

struct OwnTable {
    std::vector<PrimeGroup> groups;
    VectorTable view;
};

OwnTable make_table(const std::vector<uint32_t>& primes)
{
    OwnTable table;
    table.groups.resize((primes.size() + GROUP_PRIMES - 1) / GROUP_PRIMES);
    fill_groups(table.groups.data(), primes.data(), primes.size());
    table.view = {table.groups.data(), table.groups.size()};
    return table;
}

bool divisible_by_none(const mpz_t n, const std::vector<uint32_t>& primes)
{
    for (uint32_t p : primes)
        if (mpz_divisible_ui_p(n, p))
            return false;
    return true;
}

// The count largest primes below bound, ascending.
std::vector<uint32_t> primes_below(uint32_t bound, size_t count)
{
    std::vector<uint32_t> primes;
    mpz_t m;
    mpz_init(m);
    for (uint32_t candidate = bound - 1; primes.size() < count; candidate -= 2) {
        mpz_set_ui(m, candidate);
        if (mpz_probab_prime_p(m, 30))
            primes.insert(primes.begin(), candidate);
    }
    mpz_clear(m);
    return primes;
}

// 2^52 mod p, balanced: in -(p-1)/2 .. (p-1)/2.
long balanced_b(uint32_t p)
{
    const long r = static_cast<long>((uint64_t{1} << 52) % p);
    return r > static_cast<long>(p / 2) ? r - static_cast<long>(p) : r;
}

// A number of exactly bits bits read as the pass reads it, 52-bit chunks
// from the top, with every chunk after the first as large as it can be while
// the part read so far is (p-1)/2 modulo p: the largest chunks and the
// largest remainders at every step. With last_zero the last part is 0 modulo
// p instead, so p divides the number.
void extreme_number(mpz_t n, uint32_t p, int bits, bool last_zero)
{
    const int count = (bits + 51) / 52;
    const int top = bits - 52 * (count - 1);
    const uint64_t chunk_limit = uint64_t{1} << 52;
    mpz_set_ui(n, 1);
    mpz_mul_2exp(n, n, static_cast<mp_bitcnt_t>(top));
    mpz_sub_ui(n, n, 1);  // the top chunk: all ones
    for (int i = 1; i < count; ++i) {
        mpz_mul_2exp(n, n, 52);
        const uint64_t target = last_zero && i == count - 1 ? 0 : (p - 1) / 2;
        const uint64_t now = mpz_fdiv_ui(n, p);
        const uint64_t residue = (target + p - now) % p;  // of the chunk
        const uint64_t largest = chunk_limit - 1 - (chunk_limit - 1 - residue) % p;
        mpz_add_ui(n, n, largest);
    }
}

TEST_F(VectorPass, ExactAtTheBoundsOfItsArithmetic)
{
    struct PrimeSet {
        const char* what;
        std::vector<uint32_t> primes;
    };
    // The prime below 2^27 with the largest |B| among the 4000 largest, and
    // primes whose 2^52 is (p+1)/2, the largest |B| there is: 2^53 - 1 =
    // 6361 * 69431 * 20394401.
    const std::vector<uint32_t> near_2_27 = primes_below(1u << 27, 4000);
    uint32_t widest = near_2_27[0];
    for (uint32_t p : near_2_27)
        if (std::labs(balanced_b(p)) > std::labs(balanced_b(widest)))
            widest = p;
    const std::vector<PrimeSet> sets = {
        {"largest prime of the table", {99999989}},
        {"16 primes below 2^26", primes_below(1u << 26, 16)},
        {"16 primes below 2^27", primes_below(1u << 27, 16)},
        {"largest balanced B", {6361, 69431, 20394401, widest}},
        {"smallest primes, where r may end at +-p", {3, 5, 7, 11, 13}},
    };
    EXPECT_EQ(std::labs(balanced_b(20394401)), (20394401 - 1) / 2);
    EXPECT_GT(std::labs(balanced_b(widest)), static_cast<long>(widest / 2 - widest / 1000));

    // Every limb count, and top chunks on both sides of 2^26 (below it the
    // top chunk goes unreduced into the first step) at two chunks and more.
    std::vector<int> sizes = {78, 79, 80, 81, 104, 105, 130, 131, 132, 133};
    for (int limbs = 1; limbs <= 70; ++limbs)
        sizes.push_back(64 * limbs);
    mpz_t n;
    mpz_init(n);
    for (const PrimeSet& set : sets) {
        for (uint32_t p : set.primes) {
            const std::vector<uint32_t> one = {p};
            const OwnTable table = make_table(one);
            for (int bits : sizes) {
                const std::string where = std::string(set.what) + ", prime " + std::to_string(p) +
                                          ", " + std::to_string(bits) + " bits";
                // Bits of all ones (whole limbs of them), alone and times p.
                mpz_set_ui(n, 1);
                mpz_mul_2exp(n, n, static_cast<mp_bitcnt_t>(bits));
                mpz_sub_ui(n, n, 1);
                EXPECT_EQ(passes_vector(table.view, n), divisible_by_none(n, one)) << where << ": all ones";
                mpz_mul_ui(n, n, p);
                EXPECT_FALSE(passes_vector(table.view, n)) << where << ": all ones times p";
                mpz_add_ui(n, n, 2);
                EXPECT_TRUE(passes_vector(table.view, n)) << where << ": all ones times p, plus 2";
                for (bool last_zero : {false, true}) {
                    extreme_number(n, p, bits, last_zero);
                    ASSERT_EQ(mpz_divisible_ui_p(n, p) != 0, last_zero) << where;
                    EXPECT_EQ(passes_vector(table.view, n), !last_zero)
                        << where << ": largest chunks and remainders";
                }
            }
        }
    }
    mpz_clear(n);
}

// Windows of the real table's primes, of lengths on both sides of a group
// (16) and a block (48): each prime divides a number of each size (one limb,
// two chunks, many chunks), and the survivor itself passes.
TEST_F(VectorPass, DivisorAtEveryPlaceOfGroupsAndBlocks)
{
    prepare_prime_test();
    std::vector<uint32_t> all;
    for (size_t k = small_primes.find_first(); k != small_primes.npos; k = small_primes.find_next(k))
        all.push_back(static_cast<uint32_t>(2 * k + 3));
    gmp_randstate_t state;
    init_seeded_state(state, 23);
    mpz_t n, s;
    mpz_inits(n, s, nullptr);
    for (size_t length : {1, 15, 16, 17, 47, 48, 49, 64, 96, 97, 145}) {
        for (size_t start : {size_t{0}, all.size() / 2, all.size() - length}) {
            const std::vector<uint32_t> primes(all.begin() + static_cast<long>(start),
                                               all.begin() + static_cast<long>(start + length));
            const OwnTable table = make_table(primes);
            for (int size : {64, 100, 130, 1000}) {
                // The primes' product must stay within size bits for one limb.
                survivor(s, size - 27, state);
                const std::string where = std::to_string(length) + " primes from index " +
                                          std::to_string(start) + ", size " + std::to_string(size);
                EXPECT_TRUE(passes_vector(table.view, s)) << where << ": survivor";
                for (size_t i = 0; i < primes.size(); ++i) {
                    mpz_mul_ui(n, s, primes[i]);
                    ASSERT_EQ(passes_vector(table.view, n), false) << where << ", prime " << i;
                }
            }
        }
    }
    mpz_clears(n, s, nullptr);
    gmp_randclear(state);
}

}  // namespace
