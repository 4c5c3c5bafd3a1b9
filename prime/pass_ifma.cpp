// The IFMA pass, the first row where the CPU has AVX-512 IFMA: eight primes
// to a 512-bit vector of 64-bit lanes, n read from its bottom in 52-bit
// chunks w_0, w_1, ... by Montgomery reduction, two IFMA instructions per
// chunk per eight primes.
//
// Why it is exact. vpmadd52luq(a, b, c) adds to the 64-bit a the low 52 bits
// of the 104-bit product of the low 52 bits of b and c; vpmadd52huq adds the
// high 52 bits. Every prime p is odd and below 2^27; u = -p^-1 mod 2^52.
// Each lane keeps x, the running value plus the next chunk, and the
// invariant is 1 <= x <= 2^52 - 1 (so the instruction reads all of it).
// A step is
//     q = lo52(x * u)              q < 2^52
//     r = 1 + hi52(q * p)          hi52 < 2^27
// x + q*p is a multiple of 2^52, say k * 2^52 with k >= 1, and since
// 1 <= x < 2^52, hi52(q*p) = floor((k * 2^52 - x) / 2^52) = k - 1: r = k
// exactly, r * 2^52 = x + q*p, so r = x * 2^-52 (mod p). From
// k * 2^52 <= (2^52 - 1) + (2^52 - 1) * p < (p + 1) * 2^52, r lies in
// [1, p]. The next x is r + w for the next chunk w < 2^52 (added by the
// second instruction's addend, 1 + w, so the step costs no third
// instruction): below 2^52 whenever w < 2^52 - 2^27, since r <= p < 2^27.
// For a chunk of at least 2^52 - 2^27, and only then, the lane subtracts p:
// x = r + w - p lies in [w - p + 1, w], in range again (w - p > 0). A
// random chunk is that large with probability 2^-25, so the branch on the
// chunk, shared by all lanes, almost never fires (crafted numbers such as
// all ones take it at every chunk, and are as exact). No lane
// holds more than 2^52 + 2^27 before the correction, far from 2^64.
//
// The first x is p + w_0 (p standing for 0), so after the last chunk of L,
// r = n * 2^(-52L) (mod p) in [1, p], and since 2 is a unit modulo p, p
// divides n exactly when r = p.
//
// u is rebuilt per block from the table's groups: 3p XOR 2 is p^-1 modulo
// 2^5 for odd p, three Newton steps x(2 - p*x) in 32-bit lanes (sixteen
// primes to a vector) take it to 40 >= 32 bits, and one more on 64-bit
// lanes, lo52 products (which read their operands modulo 2^52, as they
// should be read) with the sign folded in, -x(2 - p*x) = x(p*x - 2), to
// 64 >= 52 bits. Only the low 52 bits of u are right, and only they are
// read. Blocks of four or eight groups run side by side, enough to cover
// the two instructions' latency; the blocks go in ascending order and a
// divisor ends the pass at the end of its block, so the answer is the
// plain loop's.
#include "prime/crossovers.h"
#include "prime/digits.h"
#include "prime/trial_division.h"

#include "prime/variant_target.h"

namespace {

constexpr size_t LANES = 8;
constexpr size_t GROUP_VECTORS = GROUP_PRIMES / LANES;
// Blocks of 64 primes (four groups) keep every prime, u and running value
// in registers, which pays where the chunks are few and each block's
// derivation weighs; from WIDE_FROM chunks on, blocks of 128 primes keep
// twice the instructions in flight to cover the latency of a step, at the
// cost of reading half the constants from memory.
constexpr size_t NARROW_GROUPS = 4;
constexpr size_t WIDE_GROUPS = 8;
constexpr size_t WIDE_FROM = 16;
constexpr int CHUNK_BITS = 52;
// A chunk from here on makes x exceed 2^52 - 1 for the largest r.
constexpr uint64_t CORRECT_AT = (uint64_t{1} << CHUNK_BITS) - PRIME_LIMIT;
// The bounds of the argument above: a corrected chunk leaves w - p > 0,
// and no lane holds more than 2^52 + 2^27 before the correction.
static_assert(CORRECT_AT > PRIME_LIMIT, "a corrected chunk exceeds every prime");
static_assert((uint64_t{1} << CHUNK_BITS) + PRIME_LIMIT < (uint64_t{1} << 63), "a lane never overflows");

// n as the pass reads it: its 52-bit chunks, bottom first. Up to
// BUFFER_CHUNKS (53248 bits) they are split once into a buffer on the
// stack; a larger n is read from its limbs chunk by chunk, a little slower.
// Either way the pass allocates nothing.
constexpr size_t BUFFER_CHUNKS = 1024;

struct BufferedChunks {
    uint64_t value[BUFFER_CHUNKS];
    size_t count;
    uint64_t operator()(size_t i) const { return value[i]; }
};

struct LimbChunks {
    const mp_limb_t* limbs;
    size_t size;   // limbs
    size_t count;  // chunks

    uint64_t operator()(size_t i) const { return limb_digit(limbs, size, i, CHUNK_BITS); }
};

// 3p XOR 2 is p^-1 modulo 2^5; each Newton step doubles the bits right:
// three in 32-bit lanes, then one in 64-bit lanes for the 52 that are read.
constexpr int NEWTON_STEPS_32 = 3;
static_assert((5 << NEWTON_STEPS_32) >= 32 && (32 << 1) >= CHUNK_BITS, "u is right in its low 52 bits");

VARIANT_TARGET inline __m512i low52(__m512i a, __m512i b)
{
    return _mm512_madd52lo_epu64(_mm512_setzero_si512(), a, b);
}

// -p^-1 mod 2^52 for the sixteen 32-bit primes of a group, as two vectors
// of 64-bit lanes.
VARIANT_TARGET inline void neg_inverses(__m512i primes, __m512i* u)
{
    // p^-1 mod 2^32 in 32-bit lanes first, sixteen primes to a vector.
    const __m512i two32 = _mm512_set1_epi32(2);
    __m512i x = _mm512_xor_si512(_mm512_add_epi32(primes, _mm512_add_epi32(primes, primes)), two32);
    for (int i = 0; i < NEWTON_STEPS_32; ++i)
        x = _mm512_mullo_epi32(x, _mm512_sub_epi32(two32, _mm512_mullo_epi32(primes, x)));
    // Then one Newton step to 64 >= 52 bits in 64-bit lanes, negated on the
    // way: -y(2 - p*y) = y(p*y - 2).
    const __m512i two = _mm512_set1_epi64(2);
    // The masked forms keep GCC from warning of an undefined source; the
    // halves' indices are constants, as clang requires.
    const __m256i prime_halves[2] = {_mm512_maskz_extracti64x4_epi64(0xf, primes, 0),
                                     _mm512_maskz_extracti64x4_epi64(0xf, primes, 1)};
    const __m256i inverse_halves[2] = {_mm512_maskz_extracti64x4_epi64(0xf, x, 0),
                                       _mm512_maskz_extracti64x4_epi64(0xf, x, 1)};
    for (int half = 0; half < 2; ++half) {
        const __m512i p = _mm512_maskz_cvtepu32_epi64(0xff, prime_halves[half]);
        const __m512i y = _mm512_maskz_cvtepu32_epi64(0xff, inverse_halves[half]);
        u[half] = low52(y, _mm512_sub_epi64(low52(p, y), two));
    }
}

VARIANT_TARGET inline void derive(const PrimeGroup& group, __m512i* p, __m512i* u)
{
    const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.offset));
    const __m512i primes = _mm512_add_epi32(_mm512_maskz_cvtepu16_epi32(0xffff, offsets),
                                            _mm512_set1_epi32(static_cast<int>(group.base)));
    p[0] = _mm512_maskz_cvtepu32_epi64(0xff, _mm512_maskz_extracti64x4_epi64(0xf, primes, 0));
    p[1] = _mm512_maskz_cvtepu32_epi64(0xff, _mm512_maskz_extracti64x4_epi64(0xf, primes, 1));
    neg_inverses(primes, u);
}

// Whether no prime of the GROUPS groups from groups divides n.
template <size_t GROUPS, class Chunks>
VARIANT_TARGET bool block_passes(const PrimeGroup* groups, const Chunks& chunk)
{
    constexpr size_t VECTORS = GROUPS * GROUP_VECTORS;
    __m512i p[VECTORS], u[VECTORS], x[VECTORS];
    for (size_t g = 0; g < GROUPS; ++g)
        derive(groups[g], &p[g * GROUP_VECTORS], &u[g * GROUP_VECTORS]);
    const uint64_t bottom = chunk(0);
    const __m512i first = _mm512_set1_epi64(static_cast<long long>(bottom));
    for (size_t k = 0; k < VECTORS; ++k)
        x[k] = _mm512_add_epi64(p[k], first);
    if (__builtin_expect(bottom >= CORRECT_AT, 0))
        for (size_t k = 0; k < VECTORS; ++k)
            x[k] = _mm512_sub_epi64(x[k], p[k]);
    for (size_t i = 1; i < chunk.count; ++i) {
        const uint64_t w = chunk(i);
        const __m512i next = _mm512_set1_epi64(static_cast<long long>(w + 1));
        for (size_t k = 0; k < VECTORS; ++k)
            x[k] = _mm512_madd52hi_epu64(next, low52(x[k], u[k]), p[k]);
        if (__builtin_expect(w >= CORRECT_AT, 0))
            for (size_t k = 0; k < VECTORS; ++k)
                x[k] = _mm512_sub_epi64(x[k], p[k]);
    }
    const __m512i one = _mm512_set1_epi64(1);
    __mmask8 hit = 0;
    for (size_t k = 0; k < VECTORS; ++k) {
        const __m512i r = _mm512_madd52hi_epu64(one, low52(x[k], u[k]), p[k]);
        hit |= _mm512_cmpeq_epi64_mask(r, p[k]);
    }
    return hit == 0;
}

template <size_t BLOCK_GROUPS, class Chunks>
VARIANT_TARGET bool passes_blocks(const PrimeGroups& primes, const Chunks& n)
{
    size_t g = 0;
    for (; g + BLOCK_GROUPS <= primes.group_count; g += BLOCK_GROUPS)
        if (!block_passes<BLOCK_GROUPS>(&primes.groups[g], n))
            return false;
    for (; g < primes.group_count; ++g)
        if (!block_passes<1>(&primes.groups[g], n))
            return false;
    return true;
}

template <class Chunks>
bool passes_chunks(const PrimeGroups& primes, const Chunks& n)
{
    return n.count < WIDE_FROM ? passes_blocks<NARROW_GROUPS>(primes, n) : passes_blocks<WIDE_GROUPS>(primes, n);
}

bool passes_ifma(const PrimeGroups& primes, const mpz_t n)
{
    const LimbChunks limbs = {mpz_limbs_read(n), mpz_size(n), (mpz_sizeinbase(n, 2) + CHUNK_BITS - 1) / CHUNK_BITS};
    if (limbs.count > BUFFER_CHUNKS)
        return passes_chunks(primes, limbs);
    BufferedChunks buffer;
    buffer.count = limbs.count;
    for (size_t i = 0; i < limbs.count; ++i)
        buffer.value[i] = limbs(i);
    return passes_chunks(primes, buffer);
}

}  // namespace

extern const PassVariant PASS_IFMA = {"ifma", CPU_TARGET, PASS_IFMA_SIZES.min_bits, PASS_IFMA_SIZES.max_bits,
                                      SIZE_MAX, passes_ifma};
