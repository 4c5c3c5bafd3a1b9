// The SVE pass, for Arm CPUs with the Scalable Vector Extension (A64FX,
// Neoverse V1 and V2, Graviton 3 and 4, Grace): the NEON pass's method
// (prime/pass_neon.cpp) on vectors of whatever length the CPU has, from 2
// doubles (128 bits) to 32 (2048), read at run time (svcntd), never assumed.
// n is read from its top in 52-bit chunks w by Horner's rule; each step is
// x = r*B + w with B = 2^52 mod p taken balanced, then
// r = x - round(x * (1/p)) * p, both by fused multiply-adds, so r stays
// congruent modulo p to the part of n read so far; p divides n exactly when
// the last r is 0 or +-p.
//
// Why the doubles are exact (IEEE rounding to nearest, which FRINTN and the
// fused FMLA/FMLS keep; never build this with fast-math): for a prime
// p < 2^27, 1/p is off by half an ulp, so the rounded quotient of any
// |x| < 2^53 is within 1/2 + 2/p of x/p, giving |r| <= (p-1)/2 + 2; B,
// rounded the same way, has |B| <= (p+1)/2. Then |r*B| <= 2^52 - 2^31 and,
// with w < 2^52, |x| < 2^53 - 2^31: every x, quotient and remainder is an
// integer that a double holds, and each fused operation's exact result is
// representable, so none of them rounds. The table's primes are below 10^8.
//
// A block is VECTORS vectors of primes, VECTORS * svcntd() of them, taken
// from the groups in order whatever the length (a block need not end at a
// group), the last block filled out with copies of the table's last prime,
// which change no answer. Sixteen vectors are in flight, enough to cover a
// step's four dependent operations on the CPUs with the longest latencies
// (A64FX); their constants p, 1/p and B are derived once per block into
// memory and loaded at each step. The blocks go in ascending order and a
// divisor ends the pass at the end of its block.
#include "prime/crossovers.h"
#include "prime/pass_chunks.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

namespace {

constexpr size_t VECTORS = 16;
// The most doubles an SVE vector holds (2048 bits).
constexpr size_t MOST_LANES = 32;
constexpr size_t MOST_PRIMES = VECTORS * MOST_LANES;

// A block's constants, VECTORS vectors of each.
struct Block {
    double p[MOST_PRIMES];
    double inverse[MOST_PRIMES];
    double b[MOST_PRIMES];
};

// The primes first .. first + count of the table, past its end the last.
void read_primes(const PrimeGroups& table, size_t first, size_t count, double* out)
{
    const size_t total = table.group_count * GROUP_PRIMES;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = first + i < total ? first + i : total - 1;
        const PrimeGroup& group = table.groups[at / GROUP_PRIMES];
        out[i] = static_cast<double>(group.base + group.offset[at % GROUP_PRIMES]);
    }
}

VARIANT_TARGET void derive(Block& block, size_t count)
{
    const svbool_t all = svptrue_b64();
    const svfloat64_t two_52 = svdup_f64(TWO_52);
    for (size_t i = 0; i < count; i += svcntd()) {
        const svfloat64_t p = svld1(all, &block.p[i]);
        const svfloat64_t inverse = svdivr_x(all, p, 1.0);
        svst1(all, &block.inverse[i], inverse);
        svst1(all, &block.b[i], svmls_x(all, two_52, svrintn_x(all, svmul_x(all, two_52, inverse)), p));
    }
}

// Vector k's state and the step that brings it on by one chunk w.
#define SVE_EACH(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15)
#define SVE_START(k)                                                                          \
    svfloat64_t r##k = small_top ? top                                                        \
                                 : svmls_x(all, top,                                          \
                                           svrintn_x(all, svmul_x(all, top, svld1(all, &block.inverse[k * lanes]))), \
                                           svld1(all, &block.p[k * lanes]));
#define SVE_STEP(k)                                                                           \
    {                                                                                         \
        const svfloat64_t x = svmla_x(all, w, r##k, svld1(all, &block.b[k * lanes]));         \
        r##k = svmls_x(all, x, svrintn_x(all, svmul_x(all, x, svld1(all, &block.inverse[k * lanes]))), \
                       svld1(all, &block.p[k * lanes]));                                      \
    }
#define SVE_HIT(k)                                                                            \
    hit = svorr_z(all, hit, svcmpeq(all, r##k, 0.0));                                         \
    hit = svorr_z(all, hit, svcmpeq(all, svabs_x(all, r##k), svld1(all, &block.p[k * lanes])));

// Whether no prime of the block divides the number whose chunks, top
// first, are chunks[0..count). A last r of +-p needs (p-1)/2 + 2 >= p, so
// only p = 3 ends there; the test costs a compare per block.
VARIANT_TARGET bool block_passes(const Block& block, const double* chunks, size_t count)
{
    const svbool_t all = svptrue_b64();
    const size_t lanes = svcntd();
    const svfloat64_t top = svdup_f64(chunks[0]);
    // A lone chunk is reduced whatever its size: no step follows to do it.
    const bool small_top = chunks[0] < SMALL_TOP && count > 1;
    SVE_EACH(SVE_START)
    for (size_t i = 1; i < count; ++i) {
        const svfloat64_t w = svdup_f64(chunks[i]);
        SVE_EACH(SVE_STEP)
    }
    svbool_t hit = svpfalse();
    SVE_EACH(SVE_HIT)
    return !svptest_any(all, hit);
}

VARIANT_TARGET bool passes_sve(const PrimeGroups& table, const mpz_t n)
{
    // Grown to the largest candidate a thread has seen, then reused.
    thread_local std::vector<double> chunks;
    thread_local Block block;
    const size_t count = split_chunks(n, chunks);
    const size_t per_block = VECTORS * svcntd();
    const size_t total = table.group_count * GROUP_PRIMES;
    for (size_t first = 0; first < total; first += per_block) {
        read_primes(table, first, per_block, block.p);
        derive(block, per_block);
        if (!block_passes(block, chunks.data(), count))
            return false;
    }
    return true;
}

}  // namespace

extern const PassVariant PASS_SVE = {"sve", CPU_TARGET, PASS_SVE_SIZES.min_bits, PASS_SVE_SIZES.max_bits,
                                     SIZE_MAX, passes_sve};
