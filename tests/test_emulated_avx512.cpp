// The emulated intrinsics of prime/emulated_avx512.h on the cases where a
// lane loop could part from the instruction's definition in Intel's
// intrinsics guide: the rounding modes of VRNDSCALEPD at ties and with
// fraction bits kept, independent of the caller's mode where the immediate
// names one; the single rounding of the fused multiply-adds; the compare's
// NaN. The answers are worked from the definitions, not from a run. The
// header is plain code, so these run on every CPU.
#include "prime/emulated_avx512.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

double lane(__m512d v, size_t i)
{
    return emulated::get<double>(v, i);
}

// Runs roundscale with a literal immediate, as the hardware needs one.
double round_scale(double x, int imm8)
{
    return lane(_mm512_maskz_roundscale_pd(0xff, _mm512_set1_pd(x), imm8), 0);
}

TEST(EmulatedDoubles, RoundScaleRoundsAsItsImmediateSays)
{
    const struct {
        int imm8;
        double x;
        double rounded;
    } cases[] = {
        // To nearest, ties to even, the sign of zero kept.
        {0x08, 2.5, 2.0}, {0x08, 3.5, 4.0}, {0x08, -2.5, -2.0}, {0x08, 0.5, 0.0},
        {0x08, -0.5, -0.0}, {0x08, 4503599627370497.0, 4503599627370497.0},
        // Down, up, toward zero.
        {0x09, 2.5, 2.0}, {0x09, -2.5, -3.0}, {0x09, -0.5, -1.0},
        {0x0a, 2.5, 3.0}, {0x0a, -2.5, -2.0}, {0x0a, 0.25, 1.0},
        {0x0b, 2.5, 2.0}, {0x0b, -2.5, -2.0}, {0x0b, -1.75, -1.0},
        // One fraction bit kept (M = 1): 2.5 and 3.5 halves, to even.
        {0x18, 1.25, 1.0}, {0x18, 1.75, 2.0}, {0x18, 0.75, 1.0},
        // Scaled out of range, the source comes back.
        {0xf8, DBL_MAX, DBL_MAX},
    };
    for (const auto& c : cases) {
        const double r = round_scale(c.x, c.imm8);
        EXPECT_EQ(r, c.rounded) << "imm8 " << c.imm8 << ", " << c.x;
        EXPECT_EQ(std::signbit(r), std::signbit(c.rounded)) << "imm8 " << c.imm8 << ", " << c.x;
    }
    // A mode named by the immediate holds whatever the caller's; bit 2
    // takes the caller's; the caller's mode is left as it was.
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const double named = round_scale(2.5, 0x08), current = round_scale(2.5, 0x0c);
    const int after = std::fegetround();
    std::fesetround(saved);
    EXPECT_EQ(named, 2.0);
    EXPECT_EQ(current, 3.0);
    EXPECT_EQ(after, FE_UPWARD);
}

TEST(EmulatedDoubles, FusedOperationsRoundOnceAndCompareOrdered)
{
    // (1 + 2^-52)(1 - 2^-52) = 1 - 2^-104, which rounds to 1 unfused.
    const __m512d a = _mm512_set1_pd(1.0 + DBL_EPSILON), b = _mm512_set1_pd(1.0 - DBL_EPSILON);
    EXPECT_EQ(lane(_mm512_fnmadd_pd(a, b, _mm512_set1_pd(1.0)), 7), std::ldexp(1.0, -104));
    EXPECT_EQ(lane(_mm512_fmadd_pd(a, b, _mm512_set1_pd(-1.0)), 7), -std::ldexp(1.0, -104));

    const __m512d nan = _mm512_set1_pd(-NAN);
    EXPECT_EQ(_mm512_cmpeq_pd_mask(nan, nan), 0);
    EXPECT_EQ(_mm512_cmpeq_pd_mask(_mm512_set1_pd(-0.0), _mm512_setzero_pd()), 0xff);
    EXPECT_FALSE(std::signbit(lane(_mm512_abs_pd(_mm512_set1_pd(-0.0)), 3)));
    EXPECT_FALSE(std::signbit(lane(_mm512_abs_pd(nan), 3)));

    const int32_t ints[8] = {-1, INT32_MAX, INT32_MIN, 0, 5, 6, 7, 8};
    __m256i packed;
    std::memcpy(packed.bytes, ints, sizeof ints);
    const __m512d converted = _mm512_maskz_cvtepi32_pd(0x0f, packed);
    const double expected[8] = {-1.0, 2147483647.0, -2147483648.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(lane(converted, i), expected[i]) << "lane " << i;
}

}  // namespace
