// The AVX2 pass, the row for CPUs with AVX2 and FMA but no AVX-512: n
// read from its top in 52-bit chunks w by Horner's rule, four primes to a
// vector of doubles. Each step is x = r*B + w with
// B = 2^52 mod p taken balanced, then r = x - round(x * (1/p)) * p, both by
// FMA, so r stays congruent modulo p to the part of n read so far; p divides
// n exactly when the last r is 0 or +-p.
//
// Why the doubles are exact (IEEE rounding to nearest; never build this with
// fast-math or any flag that relaxes rounding): for a prime p < 2^27 (the
// largest is 2^27 - 39), 1/p is off by
// half an ulp, so the rounded quotient of any |x| < 2^53 is within 1/2 + 2/p
// of x/p, giving |r| <= (p-1)/2 + 2; B, rounded the same way, has
// |B| <= (p+1)/2. Then |r*B| <= 2^52 - 2^31 and, with w < 2^52,
// |x| < 2^53 - 2^31: every x, quotient and remainder is an integer that a
// double holds, and each FMA's exact result is representable, so none of
// them rounds. The table's primes are below 10^8.
//
// The method's code, shared with the AVX-512F pass, is prime/pass_doubles.h's.
// Twelve vectors (48 primes, three groups) are in flight, enough to cover
// the latency of a step; their constants p, 1/p and B are derived once per
// block into memory, since twelve running states leave no registers for them.
#include "prime/crossovers.h"
#include "prime/pass_doubles.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

namespace {

struct Ops256 {
    using V = __m256d;
    using Hit = __m256d;  // all ones in a lane that hits
    static constexpr size_t LANES = 4;
    static constexpr size_t BLOCK_GROUPS = 3;
    VARIANT_TARGET static V broadcast(double x) { return _mm256_set1_pd(x); }
    VARIANT_TARGET static V add(V x, V y) { return _mm256_add_pd(x, y); }
    VARIANT_TARGET static V mul(V x, V y) { return _mm256_mul_pd(x, y); }
    VARIANT_TARGET static V div(V x, V y) { return _mm256_div_pd(x, y); }
    // x*y + z and z - x*y, each rounded once.
    VARIANT_TARGET static V fmadd(V x, V y, V z) { return _mm256_fmadd_pd(x, y, z); }
    VARIANT_TARGET static V fnmadd(V x, V y, V z) { return _mm256_fnmadd_pd(x, y, z); }
    VARIANT_TARGET static V round(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // The group's sixteen primes, four to a vector.
    VARIANT_TARGET static void primes(const PrimeGroup& group, V* out)
    {
        const __m128i base = _mm_set1_epi32(static_cast<int>(group.base));
        for (size_t v = 0; v < GROUP_PRIMES / LANES; ++v) {
            const __m128i offsets =
                _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&group.offset[LANES * v])));
            out[v] = _mm256_cvtepi32_pd(_mm_add_epi32(base, offsets));
        }
    }
    VARIANT_TARGET static Hit no_hit() { return _mm256_setzero_pd(); }
    VARIANT_TARGET static Hit either(Hit x, Hit y) { return _mm256_or_pd(x, y); }
    VARIANT_TARGET static Hit is_zero(V r) { return _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_EQ_OQ); }
    VARIANT_TARGET static Hit is_plus_minus(V r, V p)
    {
        return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), r), p, _CMP_EQ_OQ);
    }
    VARIANT_TARGET static bool any(Hit h) { return _mm256_movemask_pd(h) != 0; }
};

}  // namespace

extern const PassVariant PASS_AVX2 = {"avx2", CPU_TARGET, PASS_AVX2_SIZES.min_bits, PASS_AVX2_SIZES.max_bits,
                                      SIZE_MAX, doubles_passes<Ops256>};
