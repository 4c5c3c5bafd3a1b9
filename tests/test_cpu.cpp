// cpu_runs against the compiler's own CPU test, which also checks that the
// OS saves the registers a feature uses.
#include "prime/cpu.h"

#include <gtest/gtest.h>

TEST(Cpu, PortableRunsEverywhereAndUnknownFeaturesNowhere)
{
    EXPECT_TRUE(cpu_runs(""));
    EXPECT_FALSE(cpu_runs("no-such-feature"));
    EXPECT_FALSE(cpu_runs("avx2,no-such-feature"));
}

#if defined(__x86_64__)
TEST(Cpu, AgreesWithTheCompilersTest)
{
    __builtin_cpu_init();
    const struct {
        const char* target;
        bool expected;
    } cases[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512vl", __builtin_cpu_supports("avx512vl") != 0},
        {"avx512ifma", __builtin_cpu_supports("avx512ifma") != 0},
        {"avx512vbmi2", __builtin_cpu_supports("avx512vbmi2") != 0},
        {"avx2,fma", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512f,avx512ifma", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma")},
        {"avx512f,avx512ifma,avx512vl", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
                                            __builtin_cpu_supports("avx512vl")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpu_runs(c.target), c.expected) << c.target;
}
#endif
