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
// x = r + w - p lies in [w - p + 1, w], in range again (w - p > 0). Such
// chunks come 2^25 times rarer than others in random candidates, so the
// branch on the chunk, shared by all lanes, almost never fires. No lane
// holds more than 2^52 + 2^27 before the correction, far from 2^64.
//
// The first x is p + w_0 (p standing for 0), so after the last chunk of L,
// r = n * 2^(-52L) (mod p) in [1, p], and since 2 is a unit modulo p, p
// divides n exactly when r = p.
//
// u is rebuilt per block from the table's groups: 3p XOR 2 is p^-1 modulo
// 2^5, and four Newton steps x(2 - p*x), each a pair of lo52 products
// (which read 2 - p*x modulo 2^52, as it should be), double that to
// 80 >= 52 bits. Eight vectors (64 primes, four groups)
// run side by side, enough to cover the two instructions' latency; the
// blocks go in ascending order and a divisor ends the pass at the end of its
// block, so the answer is the plain loop's.
#include "prime/trial_division.h"

#include <immintrin.h>

#include <vector>

#define IFMA_TARGET __attribute__((target(CPU_TARGET)))

namespace {

constexpr size_t LANES = 8;
constexpr size_t GROUP_VECTORS = GROUP_PRIMES / LANES;
constexpr size_t BLOCK_GROUPS = 4;
constexpr size_t BLOCK_VECTORS = BLOCK_GROUPS * GROUP_VECTORS;
constexpr int CHUNK_BITS = 52;
constexpr uint64_t CHUNK_MASK = (uint64_t{1} << CHUNK_BITS) - 1;
// A chunk from here on makes x exceed 2^52 - 1 for the largest r.
constexpr uint64_t CORRECT_AT = (uint64_t{1} << CHUNK_BITS) - (uint64_t{1} << 27);

struct Block {
    __m512i p[BLOCK_VECTORS];
    __m512i u[BLOCK_VECTORS];  // -p^-1 mod 2^52
};

IFMA_TARGET inline __m512i low52(__m512i a, __m512i b)
{
    return _mm512_madd52lo_epu64(_mm512_setzero_si512(), a, b);
}

IFMA_TARGET inline __m512i neg_inverse(__m512i p)
{
    const __m512i two = _mm512_set1_epi64(2);
    __m512i x = _mm512_xor_si512(_mm512_add_epi64(p, _mm512_add_epi64(p, p)), two);
    for (int i = 0; i < 4; ++i)
        x = low52(x, _mm512_sub_epi64(two, low52(p, x)));
    return _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), x), _mm512_set1_epi64(CHUNK_MASK));
}

// The widenings are written in their zero-masking forms with every lane
// kept: the plain ones start from an undefined vector, which GCC 12 warns of.
IFMA_TARGET inline void derive(const PrimeGroup* groups, size_t group_count, Block& block)
{
    for (size_t g = 0; g < group_count; ++g) {
        const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groups[g].offset));
        const __m512i primes = _mm512_add_epi32(_mm512_maskz_cvtepu16_epi32(0xffff, offsets),
                                                _mm512_set1_epi32(static_cast<int>(groups[g].base)));
        __m512i* p = &block.p[g * GROUP_VECTORS];
        p[0] = _mm512_maskz_cvtepu32_epi64(0xff, _mm512_maskz_extracti64x4_epi64(0xf, primes, 0));
        p[1] = _mm512_maskz_cvtepu32_epi64(0xff, _mm512_maskz_extracti64x4_epi64(0xf, primes, 1));
        for (size_t v = 0; v < GROUP_VECTORS; ++v)
            block.u[g * GROUP_VECTORS + v] = neg_inverse(p[v]);
    }
}

// Whether no prime of the first VECTORS vectors of block divides the number
// whose chunks, bottom first, are chunks[0..count), count >= 1.
template <size_t VECTORS>
IFMA_TARGET bool block_passes(const Block& block, const uint64_t* chunks, size_t count)
{
    __m512i x[VECTORS];
    const __m512i first = _mm512_set1_epi64(static_cast<long long>(chunks[0]));
    for (size_t k = 0; k < VECTORS; ++k)
        x[k] = _mm512_add_epi64(block.p[k], first);
    if (__builtin_expect(chunks[0] >= CORRECT_AT, 0))
        for (size_t k = 0; k < VECTORS; ++k)
            x[k] = _mm512_sub_epi64(x[k], block.p[k]);
    for (size_t i = 1; i < count; ++i) {
        const __m512i next = _mm512_set1_epi64(static_cast<long long>(chunks[i] + 1));
        for (size_t k = 0; k < VECTORS; ++k)
            x[k] = _mm512_madd52hi_epu64(next, low52(x[k], block.u[k]), block.p[k]);
        if (__builtin_expect(chunks[i] >= CORRECT_AT, 0))
            for (size_t k = 0; k < VECTORS; ++k)
                x[k] = _mm512_sub_epi64(x[k], block.p[k]);
    }
    const __m512i one = _mm512_set1_epi64(1);
    __mmask8 hit = 0;
    for (size_t k = 0; k < VECTORS; ++k) {
        const __m512i r = _mm512_madd52hi_epu64(one, low52(x[k], block.u[k]), block.p[k]);
        hit |= _mm512_cmpeq_epi64_mask(r, block.p[k]);
    }
    return hit == 0;
}

IFMA_TARGET bool passes_chunks(const PassTable& table, const uint64_t* chunks, size_t count)
{
    Block block;
    size_t g = 0;
    for (; g + BLOCK_GROUPS <= table.group_count; g += BLOCK_GROUPS) {
        derive(&table.groups[g], BLOCK_GROUPS, block);
        if (!block_passes<BLOCK_VECTORS>(block, chunks, count))
            return false;
    }
    for (; g < table.group_count; ++g) {
        derive(&table.groups[g], 1, block);
        if (!block_passes<GROUP_VECTORS>(block, chunks, count))
            return false;
    }
    return true;
}

// n's 52-bit chunks, bottom first.
size_t split_chunks(const mpz_t n, std::vector<uint64_t>& chunks)
{
    const size_t size = mpz_size(n);
    const mp_limb_t* limbs = mpz_limbs_read(n);
    const size_t count = (mpz_sizeinbase(n, 2) + CHUNK_BITS - 1) / CHUNK_BITS;
    if (chunks.size() < count)
        chunks.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t bit = CHUNK_BITS * i;
        const size_t limb = bit / GMP_LIMB_BITS;
        const unsigned shift = bit % GMP_LIMB_BITS;
        uint64_t chunk = limbs[limb] >> shift;
        if (shift > GMP_LIMB_BITS - CHUNK_BITS && limb + 1 < size)
            chunk |= limbs[limb + 1] << (GMP_LIMB_BITS - shift);
        chunks[i] = chunk & CHUNK_MASK;
    }
    return count;
}

bool passes_ifma(const PassTable& table, const mpz_t n)
{
    // Grown to the largest candidate a thread has seen, then reused.
    thread_local std::vector<uint64_t> chunks;
    const size_t count = split_chunks(n, chunks);
    return passes_chunks(table, chunks.data(), count);
}

}  // namespace

extern const PassVariant PASS_IFMA = {"ifma", CPU_TARGET, 0, SIZE_MAX, passes_ifma};
