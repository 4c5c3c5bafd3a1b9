// Every row of the trial-division table this CPU runs, on tables of its own:
// the bounds that keep each row's arithmetic exact, at their extremes, and a
// divisor at every place of a group (16 primes) and of a block (32 primes
// for NEON, 48 for AVX2, 64 for IFMA, 96 for AVX-512F, 16 vectors for SVE:
// 32, 64 or 128 at 128, 256 or 512 bits), including the padded last group.
// The tables are small, so every case costs a moment; each answer is held
// to mpz_divisible_ui_p. A row the CPU lacks is skipped.
#include "prime/random_state.h"
#include "prime/small_primes.h"
#include "prime/trial_division.h"
#include "tests/oracles.h"
#include "tests/rows.h"
#include "tests/survivors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class PassRows : public RowTest<PassVariant> {};

INSTANTIATE_ROW_TESTS(PassRows, table_rows(PASS_ROWS, PASS_ROW_COUNT));

struct OwnTable {
    std::vector<PrimeGroup> groups;
    PrimeGroups view;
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

constexpr uint64_t CHUNK_LIMIT = uint64_t{1} << 52;

// The largest value below limit (or the smallest from limit on, with
// at_least) that is residue modulo p.
uint64_t chunk_with_residue(uint64_t residue, uint32_t p, uint64_t limit, bool at_least)
{
    if (at_least)
        return limit + (residue + p - limit % p) % p;
    return limit - 1 - (limit - 1 + p - residue) % p;
}

// A number of exactly bits bits read from the top in 52-bit chunks, with
// every chunk after the first as large as it can be while the part read so
// far is (p-1)/2 modulo p: the largest chunks and remainders of a pass that
// reads from the top. With last_zero the last part is 0 modulo p instead.
void top_extreme(mpz_t n, uint32_t p, int bits, bool last_zero)
{
    const int count = (bits + 51) / 52;
    const int top = bits - 52 * (count - 1);
    mpz_set_ui(n, 1);
    mpz_mul_2exp(n, n, static_cast<mp_bitcnt_t>(top));
    mpz_sub_ui(n, n, 1);  // the top chunk: all ones
    for (int i = 1; i < count; ++i) {
        mpz_mul_2exp(n, n, 52);
        const uint64_t target = last_zero && i == count - 1 ? 0 : (p - 1) / 2;
        const uint64_t now = mpz_fdiv_ui(n, p);
        mpz_add_ui(n, n, chunk_with_residue((target + p - now) % p, p, CHUNK_LIMIT, false));
    }
}

// A number of about bits bits read from the bottom in 52-bit chunks, each
// chunk such that the part read so far is 0 modulo p (which a pass from the
// bottom holds as its largest remainder, p) and, by kind, the largest
// chunk below 2^52 - 2^27 (0), the smallest from there on (1), or the
// largest below 2^52 (2): every chunk at the point where the pass's
// correction starts to fire, on both sides, or as large as chunks come.
void bottom_extreme(mpz_t n, uint32_t p, int bits, int kind)
{
    const uint64_t threshold = CHUNK_LIMIT - (uint64_t{1} << 27);
    const int count = (bits + 51) / 52;
    mpz_t chunk, modulus;
    mpz_init(chunk);
    mpz_init_set_ui(modulus, p);
    mpz_set_ui(n, 0);
    for (int i = 0; i < count; ++i) {
        // The chunk's residue c makes n + c * 2^(52i) = 0 (mod p).
        mpz_ui_pow_ui(chunk, 2, 52 * static_cast<unsigned long>(i));
        mpz_invert(chunk, chunk, modulus);
        mpz_mul_ui(chunk, chunk, p - mpz_fdiv_ui(n, p));
        const uint64_t residue = mpz_fdiv_ui(chunk, p);
        const uint64_t value = kind == 2 ? chunk_with_residue(residue, p, CHUNK_LIMIT, false)
                                         : chunk_with_residue(residue, p, threshold, kind == 1);
        mpz_set_ui(chunk, value);
        mpz_mul_2exp(chunk, chunk, 52 * static_cast<mp_bitcnt_t>(i));
        mpz_add(n, n, chunk);
    }
    mpz_clears(chunk, modulus, nullptr);
}

// One prime repeated through a full block of every row (the IFMA pass's
// widest is 128 primes) and a tail after it, so that each row's block and
// tail code see it.
std::vector<uint32_t> repeated(uint32_t p)
{
    return std::vector<uint32_t>(128 + 16 + 3, p);
}

TEST_P(PassRows, ExactAtTheBoundsOfItsArithmetic)
{
    const PassFunction pass = row().function;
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
        {"primes below 2^26", primes_below(1u << 26, 4)},
        {"primes below 2^27", primes_below(1u << 27, 4)},
        {"largest balanced B", {6361, 69431, 20394401, widest}},
        {"smallest primes, where a remainder may end at +-p", {3, 5, 7, 11, 13}},
    };
    EXPECT_EQ(std::labs(balanced_b(20394401)), (20394401 - 1) / 2);
    EXPECT_GT(std::labs(balanced_b(widest)), static_cast<long>(widest / 2 - widest / 1000));

    // Every bit length to 130, every limb count to 70 and a length between
    // each two, and lengths on both sides of 1024 chunks of 52 bits, where
    // the IFMA pass stops buffering them.
    std::vector<int> sizes = {53248, 53249, 60000};
    for (int bits = 3; bits <= 130; ++bits)
        sizes.push_back(bits);
    for (int limbs = 3; limbs <= 70; ++limbs) {
        sizes.push_back(64 * limbs - 23);
        sizes.push_back(64 * limbs);
    }
    mpz_t n;
    mpz_init(n);
    for (const PrimeSet& set : sets) {
        for (uint32_t p : set.primes) {
            const std::vector<uint32_t> one = {p};
            const OwnTable table = make_table(repeated(p));
            for (int bits : sizes) {
                const std::string where = std::string(set.what) + ", prime " + std::to_string(p) +
                                          ", " + std::to_string(bits) + " bits";
                // Bits of all ones (whole limbs of them), alone and times p.
                mpz_set_ui(n, 1);
                mpz_mul_2exp(n, n, static_cast<mp_bitcnt_t>(bits));
                mpz_sub_ui(n, n, 1);
                EXPECT_EQ(pass(table.view, n), divisible_by_none(n, one)) << where << ": all ones";
                mpz_mul_ui(n, n, p);
                EXPECT_FALSE(pass(table.view, n)) << where << ": all ones times p";
                mpz_add_ui(n, n, 2);
                EXPECT_EQ(pass(table.view, n), divisible_by_none(n, one)) << where << ": all ones times p, plus 2";
                for (bool last_zero : {false, true}) {
                    top_extreme(n, p, bits, last_zero);
                    EXPECT_EQ(pass(table.view, n), divisible_by_none(n, one))
                        << where << ": largest chunks and remainders from the top";
                }
                for (int kind : {0, 1, 2}) {
                    bottom_extreme(n, p, bits, kind);
                    ASSERT_FALSE(divisible_by_none(n, one)) << where;
                    EXPECT_FALSE(pass(table.view, n)) << where << ": chunks of kind " << kind << " from the bottom";
                    mpz_add_ui(n, n, 2);
                    EXPECT_EQ(pass(table.view, n), divisible_by_none(n, one))
                        << where << ": chunks of kind " << kind << " from the bottom, plus 2";
                }
            }
        }
    }
    mpz_clear(n);
}

// Windows of the real table's primes, of lengths on both sides of a group
// and a block: each prime divides a number of each size (one limb, two
// chunks, many chunks), and the survivor itself passes.
TEST_P(PassRows, DivisorAtEveryPlaceOfGroupsAndBlocks)
{
    const PassFunction pass = row().function;
    prepare_prime_test();
    std::vector<uint32_t> all;
    for (size_t k = small_primes.find_first(); k != small_primes.npos; k = small_primes.find_next(k))
        all.push_back(static_cast<uint32_t>(2 * k + 3));
    gmp_randstate_t state;
    init_seeded_state(state, 23);
    mpz_t n, s;
    mpz_inits(n, s, nullptr);
    for (size_t length : {1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 96, 97, 127, 128, 129, 145, 200}) {
        for (size_t start : {size_t{0}, all.size() / 2, all.size() - length}) {
            const std::vector<uint32_t> primes(all.begin() + static_cast<long>(start),
                                               all.begin() + static_cast<long>(start + length));
            const OwnTable table = make_table(primes);
            for (int size : {64, 100, 130, 1000}) {
                // The primes' product must stay within size bits for one limb.
                survivor(s, size - 27, state);
                const std::string where = std::to_string(length) + " primes from index " +
                                          std::to_string(start) + ", size " + std::to_string(size);
                EXPECT_TRUE(pass(table.view, s)) << where << ": survivor";
                for (size_t i = 0; i < primes.size(); ++i) {
                    mpz_mul_ui(n, s, primes[i]);
                    ASSERT_EQ(pass(table.view, n), false) << where << ", prime " << i;
                }
            }
        }
    }
    mpz_clears(n, s, nullptr);
    gmp_randclear(state);
}

}  // namespace
