// The NEON pass, the row for every 64-bit Arm CPU: the AVX2 pass's method
// (prime/pass_avx2.cpp) on two doubles per 128-bit vector. n is read from
// its top in 52-bit chunks w by Horner's rule; each step is x = r*B + w with
// B = 2^52 mod p taken balanced, then r = x - round(x * (1/p)) * p, both by
// fused multiply-adds, so r stays congruent modulo p to the part of n read
// so far; p divides n exactly when the last r is 0 or +-p.
//
// Why the doubles are exact (IEEE rounding to nearest, which FRINTN and
// the fused FMLA/FMLS keep; never build this with fast-math): for a prime
// p < 2^27, 1/p is off by half an ulp, so the rounded quotient of any
// |x| < 2^53 is within 1/2 + 2/p of x/p, giving |r| <= (p-1)/2 + 2; B,
// rounded the same way, has |B| <= (p+1)/2. Then |r*B| <= 2^52 - 2^31 and,
// with w < 2^52, |x| < 2^53 - 2^31: every x, quotient and remainder is an
// integer that a double holds, and each fused operation's exact result is
// representable, so none of them rounds. The table's primes are below 10^8.
//
// The cost: four floating-point operations per two primes per chunk. A
// block of two groups (32 primes, 16 vectors) is in flight, enough to
// cover a step's latency (four dependent operations) on the CPUs with two
// or four vector pipes; its constants p, 1/p and B are derived once per
// block into memory and loaded at each step, since sixteen running states
// leave too few registers for them. doc/trial-division.md has the model's
// cycles per CPU.
#include "prime/crossovers.h"
#include "prime/pass_chunks.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

namespace {

constexpr size_t LANES = 2;
constexpr size_t GROUP_VECTORS = GROUP_PRIMES / LANES;
constexpr size_t BLOCK_GROUPS = 2;

struct Constants {
    float64x2_t p;
    float64x2_t inverse;
    float64x2_t b;
};

// x - round(x/p) * p.
VARIANT_TARGET inline float64x2_t reduce(float64x2_t x, const Constants& c)
{
    return vfmsq_f64(x, vrndnq_f64(vmulq_f64(x, c.inverse)), c.p);
}

VARIANT_TARGET void derive(const PrimeGroup* groups, size_t group_count, Constants* out)
{
    const float64x2_t one = vdupq_n_f64(1.0);
    const float64x2_t two_52 = vdupq_n_f64(TWO_52);
    for (size_t g = 0; g < group_count; ++g) {
        const uint32x4_t base = vdupq_n_u32(groups[g].base);
        for (size_t v = 0; v < GROUP_PRIMES / 4; ++v) {
            const uint32x4_t four = vaddw_u16(base, vld1_u16(&groups[g].offset[4 * v]));
            const float64x2_t halves[2] = {vcvtq_f64_u64(vmovl_u32(vget_low_u32(four))),
                                           vcvtq_f64_u64(vmovl_high_u32(four))};
            for (size_t h = 0; h < 2; ++h) {
                Constants& c = out[g * GROUP_VECTORS + 2 * v + h];
                c.p = halves[h];
                c.inverse = vdivq_f64(one, c.p);
                c.b = vfmsq_f64(two_52, vrndnq_f64(vmulq_f64(two_52, c.inverse)), c.p);
            }
        }
    }
}

// Whether no prime of the VECTORS vectors of c divides the number whose
// chunks, top first, are chunks[0..count). A last r of +-p needs
// (p-1)/2 + 2 >= p, so only p = 3 ends there; the test costs a compare per
// block, not per chunk, so every block makes it.
template <size_t VECTORS>
VARIANT_TARGET bool block_passes(const Constants* c, const double* chunks, size_t count)
{
    float64x2_t r[VECTORS];
    const float64x2_t top = vdupq_n_f64(chunks[0]);
    // A lone chunk is reduced whatever its size: no step follows to do it.
    const bool small_top = chunks[0] < SMALL_TOP && count > 1;
    for (size_t k = 0; k < VECTORS; ++k)
        r[k] = small_top ? top : reduce(top, c[k]);
    for (size_t i = 1; i < count; ++i) {
        const float64x2_t w = vdupq_n_f64(chunks[i]);
        for (size_t k = 0; k < VECTORS; ++k)
            r[k] = reduce(vfmaq_f64(w, r[k], c[k].b), c[k]);
    }
    uint64x2_t hit = vdupq_n_u64(0);
    for (size_t k = 0; k < VECTORS; ++k) {
        hit = vorrq_u64(hit, vceqzq_f64(r[k]));
        hit = vorrq_u64(hit, vceqq_f64(vabsq_f64(r[k]), c[k].p));
    }
    return vmaxvq_u32(vreinterpretq_u32_u64(hit)) == 0;
}

VARIANT_TARGET bool passes_chunks(const PrimeGroups& table, const double* chunks, size_t count)
{
    Constants c[BLOCK_GROUPS * GROUP_VECTORS];
    size_t g = 0;
    for (; g + BLOCK_GROUPS <= table.group_count; g += BLOCK_GROUPS) {
        derive(&table.groups[g], BLOCK_GROUPS, c);
        if (!block_passes<BLOCK_GROUPS * GROUP_VECTORS>(c, chunks, count))
            return false;
    }
    for (; g < table.group_count; ++g) {
        derive(&table.groups[g], 1, c);
        if (!block_passes<GROUP_VECTORS>(c, chunks, count))
            return false;
    }
    return true;
}

bool passes_neon(const PrimeGroups& table, const mpz_t n)
{
    // Grown to the largest candidate a thread has seen, then reused.
    thread_local std::vector<double> chunks;
    const size_t count = split_chunks(n, chunks);
    return passes_chunks(table, chunks.data(), count);
}

}  // namespace

extern const PassVariant PASS_NEON = {"neon", CPU_TARGET, PASS_NEON_SIZES.min_bits, PASS_NEON_SIZES.max_bits,
                                      SIZE_MAX, passes_neon};
