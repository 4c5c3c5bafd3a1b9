// The AVX-512F pass, the row for CPUs with AVX-512F but no IFMA (Skylake-SP,
// Cascade Lake, Cooper Lake): the AVX2 pass's method (prime/pass_avx2.cpp)
// on eight doubles per 512-bit vector. n is read from its top in 52-bit
// chunks w by Horner's rule; each step is x = r*B + w with B = 2^52 mod p
// taken balanced, then r = x - round(x * (1/p)) * p, both by fused
// multiply-adds, so r stays congruent modulo p to the part of n read so
// far; p divides n exactly when the last r is 0 or +-p.
//
// Why the doubles are exact (IEEE rounding to nearest, which VRNDSCALEPD
// with immediate 0 and the fused VFMADD/VFNMADD keep; never build this
// with fast-math): for a prime p < 2^27, 1/p is off by half an ulp, so the
// rounded quotient of any |x| < 2^53 is within 1/2 + 2/p of x/p, giving
// |r| <= (p-1)/2 + 2; B, rounded the same way, has |B| <= (p+1)/2. Then
// |r*B| <= 2^52 - 2^31 and, with w < 2^52, |x| < 2^53 - 2^31: every x,
// quotient and remainder is an integer that a double holds, and each fused
// operation's exact result is representable, so none of them rounds. The
// bounds are prime/pass_chunks.h's static_asserts; the table's primes are
// below 10^8.
//
// The method's code, shared with the AVX2 pass, is prime/pass_doubles.h's.
// Twelve vectors (96 primes, six groups) are in flight, as many as the
// AVX2 pass runs: a step is four dependent operations (about 20 cycles on
// Skylake-SP, the rounding 8 of them) and twelve vectors' five FMA-port
// operations each keep two 512-bit ports busy for 30; their constants are
// derived once per block into memory and read as memory operands.
#include "prime/crossovers.h"
#include "prime/pass_doubles.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

namespace {

struct Ops512 {
    using V = __m512d;
    using Hit = __mmask8;  // a set bit for a lane that hits
    static constexpr size_t LANES = 8;
    static constexpr size_t BLOCK_GROUPS = 6;
    VARIANT_TARGET static V broadcast(double x) { return _mm512_set1_pd(x); }
    VARIANT_TARGET static V add(V x, V y) { return _mm512_add_pd(x, y); }
    VARIANT_TARGET static V mul(V x, V y) { return _mm512_mul_pd(x, y); }
    VARIANT_TARGET static V div(V x, V y) { return _mm512_div_pd(x, y); }
    // x*y + z and z - x*y, each rounded once.
    VARIANT_TARGET static V fmadd(V x, V y, V z) { return _mm512_fmadd_pd(x, y, z); }
    VARIANT_TARGET static V fnmadd(V x, V y, V z) { return _mm512_fnmadd_pd(x, y, z); }
    // GCC 12 warns of the unmasked forms' undefined source operand, so
    // this and the conversions below take the zero-masked forms, every lane
    // kept (the compiler then drops the mask). Bits 7:4 of the immediate,
    // 0, keep no fraction bits: a round to an integer.
    VARIANT_TARGET static V round(V x)
    {
        return _mm512_maskz_roundscale_pd(0xff, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    // The group's sixteen primes, eight to a vector.
    VARIANT_TARGET static void primes(const PrimeGroup& group, V* out)
    {
        const __m512i offsets =
            _mm512_maskz_cvtepu16_epi32(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.offset)));
        const __m512i all = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(group.base)), offsets);
        out[0] = _mm512_maskz_cvtepi32_pd(0xff, _mm512_maskz_extracti64x4_epi64(0xff, all, 0));
        out[1] = _mm512_maskz_cvtepi32_pd(0xff, _mm512_maskz_extracti64x4_epi64(0xff, all, 1));
    }
    VARIANT_TARGET static Hit no_hit() { return 0; }
    VARIANT_TARGET static Hit either(Hit x, Hit y) { return static_cast<Hit>(x | y); }
    VARIANT_TARGET static Hit is_zero(V r) { return _mm512_cmpeq_pd_mask(r, _mm512_setzero_pd()); }
    VARIANT_TARGET static Hit is_plus_minus(V r, V p) { return _mm512_cmpeq_pd_mask(_mm512_abs_pd(r), p); }
    VARIANT_TARGET static bool any(Hit h) { return h != 0; }
};
static_assert(GROUP_PRIMES == 2 * Ops512::LANES, "a group is two vectors");

}  // namespace

extern const PassVariant PASS_AVX512 = {"avx512", CPU_TARGET, PASS_AVX512_SIZES.min_bits,
                                        PASS_AVX512_SIZES.max_bits, SIZE_MAX, doubles_passes<Ops512>};
