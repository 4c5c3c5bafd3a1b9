// The CPU probe and the picking on it: cpu_runs against the compiler's own
// CPU test (which also checks that the OS saves the registers a feature
// uses), the target syntax of each architecture on fake feature sets,
// which row of every table each class of CPU that clusters run takes, fed
// to the picking as a fake set of features in place of the probe's, and
// every row's sizes against prime/crossovers.h.
#include "prime/block_primes.h"
#include "prime/cpu.h"
#include "prime/crossovers.h"
#include "prime/first_round.h"
#include "prime/rounds.h"
#include "prime/trial_division.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Cpu, PortableRunsEverywhereAndUnknownFeaturesNowhere)
{
    EXPECT_TRUE(cpu_runs(""));
    EXPECT_FALSE(cpu_runs("no-such-feature"));
    EXPECT_FALSE(cpu_runs("avx2,no-such-feature"));
    EXPECT_FALSE(cpu_runs("+simd+no-such-feature"));
}

#if defined(__x86_64__)
// A build that emulates AVX-512 reports every AVX-512 feature.
#if defined(PRIMESEARCH_EMULATE_AVX512)
constexpr bool EMULATES_AVX512 = true;
#else
constexpr bool EMULATES_AVX512 = false;
#endif

TEST(Cpu, AgreesWithTheCompilersTest)
{
    __builtin_cpu_init();
    const bool f = EMULATES_AVX512 || __builtin_cpu_supports("avx512f");
    const bool vl = EMULATES_AVX512 || __builtin_cpu_supports("avx512vl");
    const bool ifma = EMULATES_AVX512 || __builtin_cpu_supports("avx512ifma");
    const bool vbmi2 = EMULATES_AVX512 || __builtin_cpu_supports("avx512vbmi2");
    const struct {
        const char* target;
        bool expected;
    } cases[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"avx512f", f},
        {"avx512vl", vl},
        {"avx512ifma", ifma},
        {"avx512vbmi2", vbmi2},
        {"avx2,fma", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512f,avx512ifma", f && ifma},
        {"avx512f,avx512ifma,avx512vl", f && ifma && vl},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpu_runs(c.target), c.expected) << c.target;
}
#endif

#if defined(__aarch64__)
// Every Armv8 Linux CPU has Advanced SIMD; SVE comes with a vector length,
// a multiple of 128 bits, and SVE2 only with SVE.
TEST(Cpu, ReadsTheHwcapsAndTheVectorLength)
{
    EXPECT_TRUE(cpu_runs("+simd"));
    const unsigned bits = cpu_features().sve_bits;
    EXPECT_EQ(cpu_runs("+sve"), bits > 0) << cpu_features().names;
    EXPECT_EQ(bits % 128, 0u);
    EXPECT_LE(bits, 2048u);
    EXPECT_TRUE(!cpu_runs("+sve2") || cpu_runs("+sve"));
    if (bits > 0) {
        EXPECT_TRUE(cpu_runs(("+sve+vl" + std::to_string(bits)).c_str()));
        EXPECT_FALSE(cpu_runs(("+sve+vl" + std::to_string(bits + 128)).c_str()));
    }
}
#endif

// The classes of CPU, by the features the probe would report on each (its
// names only: a feature it does not know does not matter to any row).
struct CpuClass {
    const char* name;
    CpuFeatures features;
};

const std::vector<CpuClass>& cpu_classes()
{
    static const std::string ZEN3 = "avx,fma,popcnt,avx2,bmi2";
    static const std::string SKYLAKE_SP = ZEN3 + ",avx512f,avx512dq,avx512bw,avx512vl";
    static const std::string ICE_LAKE = SKYLAKE_SP + ",avx512ifma,avx512vbmi,avx512vbmi2";
    static const std::vector<CpuClass> classes = {
        {"Zen 3", {ZEN3, 0}},
        {"Skylake-SP", {SKYLAKE_SP, 0}},
        {"Cascade Lake", {SKYLAKE_SP, 0}},
        {"Ice Lake", {ICE_LAKE, 0}},
        {"Zen 5", {ICE_LAKE, 0}},
        {"Neoverse N1", {"simd", 0}},
        {"Neoverse V1", {"simd,sve", 256}},
        {"Neoverse V2", {"simd,sve,sve2", 128}},
        {"A64FX", {"simd,sve", 512}},
        {"Armv8.0 without SVE", {"simd", 0}},
    };
    return classes;
}

// An operation's table as the test reads it: the row it takes for a size,
// and whether this build carries a row of a name.
struct Operation {
    const char* name;
    const char* (*pick)(size_t bits);
    bool (*carries)(const std::string& row);
};

template <class Row>
bool named_in(const Row* const* rows, size_t count, const std::string& name)
{
    for (size_t i = 0; i < count; ++i)
        if (rows[i]->name == name)
            return true;
    return false;
}

const Operation PASS = {
    "pass", [](size_t bits) { return pass_row(bits).name; },
    [](const std::string& row) { return named_in(PASS_ROWS, PASS_ROW_COUNT, row); }};
const Operation FIRST_ROUND = {
    "first round", [](size_t bits) { return first_round_row(bits).name; },
    [](const std::string& row) { return named_in(FIRST_ROUND_ROWS, FIRST_ROUND_ROW_COUNT, row); }};
const Operation ROUNDS = {
    "rounds", [](size_t bits) { return rounds_row(bits).name; },
    [](const std::string& row) { return named_in(ROUNDS_ROWS, ROUNDS_ROW_COUNT, row); }};
const Operation BLOCK_PRIMES = {
    "block primes", [](size_t bits) { return block_primes_row(bits).name; },
    [](const std::string& row) { return named_in(BLOCK_PRIMES_ROWS, BLOCK_PRIMES_ROW_COUNT, row); }};

// What a class takes from an operation at a size: the first of rows that
// this build carries, else the portable row. A build for another
// architecture, an older compiler or PRIMESEARCH_PORTABLE carries fewer
// rows; a new row goes into the lists of the classes that take it.
struct Pick {
    const char* cpu;
    const Operation& operation;
    size_t bits;
    std::vector<const char*> rows;
};

const std::vector<Pick>& picks()
{
    static const std::vector<Pick> table = {
        // x86-64: AVX2 everywhere; AVX-512F without IFMA (Skylake-SP,
        // Cascade Lake) gains the pass on eight doubles above one limb, the
        // 8-base rounds on vpmuludq at the AVX2 row's sizes and the 32-bit
        // compress; IFMA (Ice Lake, Zen 5) takes its rows from their
        // smallest sizes, the AVX2 pass below.
        {"Zen 3", PASS, 64, {"avx2"}},
        {"Zen 3", PASS, 2048, {"avx2"}},
        {"Zen 3", FIRST_ROUND, 2048, {}},
        {"Zen 3", ROUNDS, 64, {}},
        {"Zen 3", ROUNDS, 2048, {"avx2"}},
        {"Zen 3", ROUNDS, 16384, {}},
        {"Zen 3", BLOCK_PRIMES, 0, {"avx2"}},
        {"Skylake-SP", PASS, 64, {"avx2"}},
        {"Skylake-SP", PASS, 2048, {"avx512", "avx2"}},
        {"Skylake-SP", FIRST_ROUND, 2048, {}},
        {"Skylake-SP", ROUNDS, 2048, {"avx512", "avx2"}},
        {"Skylake-SP", ROUNDS, 16384, {}},
        {"Skylake-SP", BLOCK_PRIMES, 0, {"avx512", "avx2"}},
        {"Cascade Lake", PASS, 2048, {"avx512", "avx2"}},
        {"Cascade Lake", FIRST_ROUND, 2048, {}},
        {"Cascade Lake", ROUNDS, 2048, {"avx512", "avx2"}},
        {"Cascade Lake", BLOCK_PRIMES, 0, {"avx512", "avx2"}},
        {"Ice Lake", PASS, 64, {"avx2"}},
        {"Ice Lake", PASS, 2048, {"ifma", "avx512", "avx2"}},
        {"Ice Lake", FIRST_ROUND, 512, {}},
        {"Ice Lake", FIRST_ROUND, 2048, {"ifma"}},
        {"Ice Lake", ROUNDS, 64, {}},
        {"Ice Lake", ROUNDS, 2048, {"ifma512", "ifma256", "avx512", "avx2"}},
        {"Ice Lake", ROUNDS, 16384, {"ifma512", "ifma256"}},
        {"Ice Lake", BLOCK_PRIMES, 0, {"vbmi2", "avx512", "avx2"}},
        {"Zen 5", PASS, 2048, {"ifma", "avx512", "avx2"}},
        {"Zen 5", FIRST_ROUND, 2048, {"ifma"}},
        {"Zen 5", ROUNDS, 2048, {"ifma512", "ifma256", "avx512", "avx2"}},
        {"Zen 5", BLOCK_PRIMES, 0, {"vbmi2", "avx512", "avx2"}},
        // aarch64: the SVE pass where the CPU has SVE, whatever its length,
        // else the NEON pass; the other tables keep their portable rows.
        {"Neoverse N1", PASS, 64, {"neon"}},
        {"Neoverse N1", PASS, 2048, {"neon"}},
        {"Neoverse N1", FIRST_ROUND, 2048, {}},
        {"Neoverse N1", ROUNDS, 2048, {}},
        {"Neoverse N1", BLOCK_PRIMES, 0, {}},
        {"Neoverse V1", PASS, 2048, {"sve", "neon"}},
        {"Neoverse V1", FIRST_ROUND, 2048, {}},
        {"Neoverse V1", ROUNDS, 2048, {}},
        {"Neoverse V1", BLOCK_PRIMES, 0, {}},
        {"Neoverse V2", PASS, 2048, {"sve", "neon"}},
        {"Neoverse V2", FIRST_ROUND, 2048, {}},
        {"Neoverse V2", ROUNDS, 2048, {}},
        {"Neoverse V2", BLOCK_PRIMES, 0, {}},
        {"A64FX", PASS, 2048, {"sve", "neon"}},
        {"A64FX", FIRST_ROUND, 2048, {}},
        {"A64FX", ROUNDS, 2048, {}},
        {"A64FX", BLOCK_PRIMES, 0, {}},
        {"Armv8.0 without SVE", PASS, 2048, {"neon"}},
        {"Armv8.0 without SVE", FIRST_ROUND, 2048, {}},
        {"Armv8.0 without SVE", ROUNDS, 2048, {}},
        {"Armv8.0 without SVE", BLOCK_PRIMES, 0, {}},
    };
    return table;
}

const CpuFeatures& features_of(const std::string& cpu)
{
    for (const CpuClass& c : cpu_classes())
        if (cpu == c.name)
            return c.features;
    ADD_FAILURE() << "no CPU class " << cpu;
    static const CpuFeatures none;
    return none;
}

TEST(CpuClasses, EachTakesItsRowOfEveryTable)
{
    for (const CpuClass& c : cpu_classes()) {
        size_t cases = 0;
        for (const Pick& p : picks())
            cases += c.name == std::string(p.cpu);
        EXPECT_GT(cases, 0u) << c.name << " has no picks";
    }
    for (const Pick& p : picks()) {
        std::string expected = "portable";
        for (const char* row : p.rows)
            if (p.operation.carries(row)) {
                expected = row;
                break;
            }
        fake_cpu_features(&features_of(p.cpu));
        const std::string picked = p.operation.pick(p.bits);
        fake_cpu_features(nullptr);
        EXPECT_EQ(picked, expected) << p.cpu << ", " << p.operation.name << ", " << p.bits << " bits";
    }
}

// Every vector row this build carries is picked for the sizes of its
// crossover, up to its own largest; the portable rows for every size.
template <class Row>
void holds_crossovers(const char* operation, const Row* const* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Row& row = *rows[i];
        if (i + 1 == count) {
            EXPECT_STREQ(row.name, "portable");
            EXPECT_STREQ(row.target, "");
            EXPECT_EQ(row.min_bits, 0u);
            EXPECT_EQ(row.max_bits, SIZE_MAX);
            continue;
        }
        const Crossover* found = nullptr;
        for (const Crossover* c : CROSSOVERS)
            if (std::string(c->operation) == operation && std::string(c->row) == row.name)
                found = c;
        ASSERT_NE(found, nullptr) << operation << ", " << row.name;
        EXPECT_EQ(row.min_bits, found->min_bits) << row.name;
        EXPECT_EQ(row.max_bits, std::min(found->max_bits, row.largest_bits)) << row.name;
    }
}

TEST(CpuClasses, EveryRowTakesTheSizesOfItsCrossover)
{
    holds_crossovers("trial-division pass", PASS_ROWS, PASS_ROW_COUNT);
    holds_crossovers("first round", FIRST_ROUND_ROWS, FIRST_ROUND_ROW_COUNT);
    holds_crossovers("batched rounds", ROUNDS_ROWS, ROUNDS_ROW_COUNT);
    holds_crossovers("bitset blocks to primes", BLOCK_PRIMES_ROWS, BLOCK_PRIMES_ROW_COUNT);
}

// The tables ask the CPU again once the features change, and the probe's
// own answers come back when the fake goes.
TEST(CpuClasses, AFakeReplacesTheProbeUntilItGoes)
{
    std::vector<bool> before;
    for (size_t i = 0; i < PASS_ROW_COUNT; ++i)
        before.push_back(pass_row_runs(i));
    const CpuFeatures none;
    fake_cpu_features(&none);
    for (size_t i = 0; i + 1 < PASS_ROW_COUNT; ++i)
        EXPECT_FALSE(pass_row_runs(i)) << PASS_ROWS[i]->name;
    EXPECT_TRUE(pass_row_runs(PASS_ROW_COUNT - 1));
    EXPECT_EQ(&pass_row(2048), &PASS_PORTABLE);
    fake_cpu_features(nullptr);
    for (size_t i = 0; i < PASS_ROW_COUNT; ++i)
        EXPECT_EQ(pass_row_runs(i), before[i]) << PASS_ROWS[i]->name;
}

// Each architecture's target syntax on the classes' features: x86-64 lists
// by commas, aarch64 extensions by plus signs, and vlN a least SVE vector
// length, which the compiler never sees.
TEST(CpuClasses, TargetSyntaxOfEachArchitecture)
{
    const struct {
        const char* cpu;
        const char* target;
        bool runs;
    } cases[] = {
        {"Zen 3", "avx2,fma", true},
        {"Zen 3", "avx512f", false},
        {"Cascade Lake", "avx512f,popcnt", true},
        {"Cascade Lake", "avx512f,avx512ifma", false},
        {"Ice Lake", "avx512f,avx512ifma,avx512vl", true},
        {"Ice Lake", "+simd", false},
        {"Neoverse N1", "+simd", true},
        {"Neoverse N1", "+sve", false},
        {"Neoverse N1", "avx2", false},
        {"Neoverse V1", "+sve", true},
        {"Neoverse V1", "+sve+vl256", true},
        {"Neoverse V1", "+sve2", false},
        {"Neoverse V2", "+sve2", true},
        {"Neoverse V2", "+sve+vl256", false},
        {"A64FX", "+sve+vl256", true},
        {"A64FX", "+sve+vl512", true},
        {"A64FX", "+sve2", false},
    };
    for (const auto& c : cases) {
        fake_cpu_features(&features_of(c.cpu));
        EXPECT_EQ(cpu_runs(c.target), c.runs) << c.cpu << ", " << c.target;
        fake_cpu_features(nullptr);
    }
}

}  // namespace
