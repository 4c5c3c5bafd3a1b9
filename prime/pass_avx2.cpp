// The AVX2 pass, the row for CPUs with AVX2 and FMA but no AVX-512 IFMA: n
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
// Twelve vectors (48 primes, three groups) are in flight, enough to cover
// the latency of a step; their constants p, 1/p and B are derived once per
// block into memory, since twelve running states leave no registers for them.
// A one-limb n has a kernel of its own that needs no B.
#include "prime/crossovers.h"
#include "prime/pass_chunks.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

#include <vector>

namespace {

constexpr size_t LANES = 4;
constexpr size_t GROUP_VECTORS = GROUP_PRIMES / LANES;
constexpr size_t BLOCK_GROUPS = 3;
struct Constants {
    __m256d p;
    __m256d inverse;
    __m256d b;
};

VARIANT_TARGET inline __m256d round_nearest(__m256d x)
{
    return _mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// x - round(x/p) * p.
VARIANT_TARGET inline __m256d reduce(__m256d x, const Constants& c)
{
    return _mm256_fnmadd_pd(round_nearest(_mm256_mul_pd(x, c.inverse)), c.p, x);
}

VARIANT_TARGET void derive(const PrimeGroup* groups, size_t group_count, Constants* out)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two_52 = _mm256_set1_pd(TWO_52);
    for (size_t g = 0; g < group_count; ++g) {
        const __m128i base = _mm_set1_epi32(static_cast<int>(groups[g].base));
        for (size_t v = 0; v < GROUP_VECTORS; ++v) {
            const __m128i offsets = _mm_cvtepu16_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&groups[g].offset[LANES * v])));
            const __m256d p = _mm256_cvtepi32_pd(_mm_add_epi32(base, offsets));
            const __m256d inverse = _mm256_div_pd(one, p);
            Constants& c = out[g * GROUP_VECTORS + v];
            c.p = p;
            c.inverse = inverse;
            c.b = _mm256_fnmadd_pd(round_nearest(_mm256_mul_pd(two_52, inverse)), p, two_52);
        }
    }
}

// Whether no prime of the VECTORS vectors of c divides the number whose
// chunks, top first, are chunks[0..count). A last r of +-p needs
// (p-1)/2 + 2 >= p, so only p = 3 can end there: only the first block
// (WITH_THREE) looks for it.
template <size_t VECTORS, bool WITH_THREE>
VARIANT_TARGET bool block_passes(const Constants* c, const double* chunks, size_t count)
{
    __m256d r[VECTORS];
    const __m256d top = _mm256_set1_pd(chunks[0]);
    const bool small_top = chunks[0] < SMALL_TOP;
    for (size_t k = 0; k < VECTORS; ++k)
        r[k] = small_top ? top : reduce(top, c[k]);
    for (size_t i = 1; i < count; ++i) {
        const __m256d w = _mm256_set1_pd(chunks[i]);
        for (size_t k = 0; k < VECTORS; ++k)
            r[k] = reduce(_mm256_fmadd_pd(r[k], c[k].b, w), c[k]);
    }
    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m256d hit = zero;
    for (size_t k = 0; k < VECTORS; ++k) {
        hit = _mm256_or_pd(hit, _mm256_cmp_pd(r[k], zero, _CMP_EQ_OQ));
        if (WITH_THREE)
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(_mm256_andnot_pd(sign, r[k]), c[k].p, _CMP_EQ_OQ));
    }
    return _mm256_movemask_pd(hit) == 0;
}

// The one-limb kernel's remainder, below p/2 + 6145, is below p from
// 2^14 on; smaller primes are reduced once more.
constexpr uint32_t ONE_STEP_FROM = 1u << 14;
static_assert(ONE_STEP_FROM / 2 + 6145 < ONE_STEP_FROM, "one reduction suffices from 2^14 on");

// One limb, n < 2^64, with no B: q = round(fl(n) * (1/p)) is within
// 1/2 + 6144/p of n/p, so r = (n - lo - q*p) + lo, each part exact (n - lo
// is a multiple of 2^52 of 12 bits, and |n - lo - q*p| < 2^53), has
// |r| <= p/2 + 6145. From p >= 2^14 on that is below p, so p divides n
// exactly when r is 0; below, r is reduced once more first.
VARIANT_TARGET bool passes_one_limb(const PrimeGroups& primes, uint64_t n)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d rounded = _mm256_set1_pd(static_cast<double>(n));
    const __m256d high = _mm256_set1_pd(static_cast<double>(n & ~CHUNK_MASK));
    const __m256d low = _mm256_set1_pd(static_cast<double>(n & CHUNK_MASK));
    for (size_t g = 0; g < primes.group_count; ++g) {
        const PrimeGroup& group = primes.groups[g];
        const bool small = group.base < ONE_STEP_FROM;
        const __m128i base = _mm_set1_epi32(static_cast<int>(group.base));
        __m256d hit = zero;
        for (size_t v = 0; v < GROUP_VECTORS; ++v) {
            const __m128i offsets = _mm_cvtepu16_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&group.offset[LANES * v])));
            Constants c;
            c.p = _mm256_cvtepi32_pd(_mm_add_epi32(base, offsets));
            c.inverse = _mm256_div_pd(one, c.p);
            const __m256d q = round_nearest(_mm256_mul_pd(rounded, c.inverse));
            __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(q, c.p, high), low);
            if (small) {
                r = reduce(r, c);
                hit = _mm256_or_pd(hit, _mm256_cmp_pd(_mm256_andnot_pd(sign, r), c.p, _CMP_EQ_OQ));
            }
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(r, zero, _CMP_EQ_OQ));
        }
        if (_mm256_movemask_pd(hit) != 0)
            return false;
    }
    return true;
}

VARIANT_TARGET bool passes_chunks(const PrimeGroups& primes, const double* chunks, size_t count)
{
    alignas(32) Constants c[BLOCK_GROUPS * GROUP_VECTORS];
    size_t g = 0;
    for (; g + BLOCK_GROUPS <= primes.group_count; g += BLOCK_GROUPS) {
        derive(&primes.groups[g], BLOCK_GROUPS, c);
        const bool passes = g == 0 ? block_passes<BLOCK_GROUPS * GROUP_VECTORS, true>(c, chunks, count)
                                   : block_passes<BLOCK_GROUPS * GROUP_VECTORS, false>(c, chunks, count);
        if (!passes)
            return false;
    }
    for (; g < primes.group_count; ++g) {
        derive(&primes.groups[g], 1, c);
        if (!block_passes<GROUP_VECTORS, true>(c, chunks, count))
            return false;
    }
    return true;
}

bool passes_avx2(const PrimeGroups& primes, const mpz_t n)
{
    if (mpz_size(n) == 1)
        return passes_one_limb(primes, mpz_getlimbn(n, 0));
    // Grown to the largest candidate a thread has seen, then reused.
    thread_local std::vector<double> chunks;
    const size_t count = split_chunks(n, chunks);
    return passes_chunks(primes, chunks.data(), count);
}

}  // namespace

extern const PassVariant PASS_AVX2 = {"avx2", CPU_TARGET, PASS_AVX2_SIZES.min_bits, PASS_AVX2_SIZES.max_bits,
                                      SIZE_MAX, passes_avx2};
