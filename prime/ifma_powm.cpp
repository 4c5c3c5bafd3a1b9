// The AVX-512 IFMA kernel of the vector exponentiation: Montgomery
// multiplication of four numbers, one to each 64-bit lane of a 256-bit
// vector (AVX-512VL), in L digits of r = 52 bits, with R = 2^(52L), modulo
// m = n * (-1/n mod 2^52), a multiple of n that is -1 modulo 2^52 (the
// record, the schedule and the verdicts are prime/vector_powm.cpp's). So a
// quotient digit is the low 52 bits of its column t, and the carry
// (t + q * (2^52 - 1)) / 2^52 is (t >> 52) + q: the product q * m_0 is
// never formed.
//
// vpmadd52luq / vpmadd52huq add the low / high 52 bits of the 104-bit
// product of two 52-bit digits to a 64-bit lane. Operand scanning with lazy
// carries: row i adds a_i * b and q_i * m to 2L column accumulators (low
// halves to column i+j, high halves to column i+j+1), and only column i is
// split, into q_i and the carry onward; the high columns are carried once,
// at the end.
//
// Why it is exact:
// - Every digit fed to the multiplier is canonical, below 2^52 (inputs and
//   outputs are; q is masked), so the instructions see whole digits.
// - A column receives at most L low and L high halves of a * b, the same of
//   q * m, each below 2^52, and one carry, at most (its column's sum >> 52)
//   + q < 2^12 + 2^52. So a sum stays below (4L + 2) * 2^52 <= 2^64 for
//   L <= 1022 = IFMA_MAX_DIGITS: n of up to 53,090 bits (L = (bits + 105) /
//   52), far beyond the sizes the batches are used at.
// - R >= 4m (52L >= bits of m + 2): for inputs below 2m the result
//   (ab + qm)/R is below 4m^2/R + m <= 2m < R, so it has L canonical digits
//   and values stay below 2m throughout.
// Never built with fast-math (nothing here is floating point, but none of
// that flag's licences is wanted).
#include "prime/ifma_powm.h"

#include <cstdlib>

#ifdef __FAST_MATH__
#error "build the vector exponentiation without -ffast-math"
#endif

#if PRIMESEARCH_HAVE_AVX512_IFMA

#include <immintrin.h>

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma,avx512vl")))

namespace {

IFMA_TARGET inline __m256i load(const Lanes* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

IFMA_TARGET inline void store(Lanes* p, __m256i v)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

IFMA_TARGET inline __m256i lo(__m256i t, __m256i x, __m256i y)
{
    return _mm256_madd52lo_epu64(t, x, y);
}

IFMA_TARGET inline __m256i hi(__m256i t, __m256i x, __m256i y)
{
    return _mm256_madd52hi_epu64(t, x, y);
}

// out = a*b/R mod m, below 2m. b[L] and m[L] are guard digits, zero.
IFMA_TARGET void montgomery(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    const size_t l = k.digits;
    const Lanes* m = k.m.data() + POWM_GUARD;
    Lanes* t = k.columns.data();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>((uint64_t{1} << IFMA_RADIX_BITS) - 1));
    for (size_t j = 0; j < 2 * l; ++j)
        store(&t[j], zero);
    const __m256i b0 = load(&b[0]);
    for (size_t i = 0; i < l; ++i) {
        const __m256i ai = load(&a[i]);
        const __m256i ti = lo(load(&t[i]), ai, b0);
        const __m256i q = _mm256_and_si256(ti, mask);
        // Column i+1: the carry stands for q * m_0 whole.
        __m256i b_below = b0;
        __m256i m_below = load(&m[1]);
        __m256i b_j = load(&b[1]);
        __m256i x = _mm256_add_epi64(load(&t[i + 1]), _mm256_add_epi64(_mm256_srli_epi64(ti, IFMA_RADIX_BITS), q));
        x = lo(x, ai, b_j);
        x = hi(x, ai, b_below);
        x = lo(x, q, m_below);
        store(&t[i + 1], x);
        b_below = b_j;
        for (size_t j = 2; j <= l; ++j) {
            b_j = load(&b[j]);
            const __m256i m_j = load(&m[j]);
            x = load(&t[i + j]);
            x = lo(x, ai, b_j);
            x = hi(x, ai, b_below);
            x = lo(x, q, m_j);
            x = hi(x, q, m_below);
            store(&t[i + j], x);
            b_below = b_j;
            m_below = m_j;
        }
    }
    __m256i carry = zero;
    for (size_t j = 0; j < l; ++j) {
        const __m256i x = _mm256_add_epi64(load(&t[l + j]), carry);
        store(&out[j], _mm256_and_si256(x, mask));
        carry = _mm256_srli_epi64(x, IFMA_RADIX_BITS);
    }
}

}  // namespace

bool cpu_runs_ifma_powm()
{
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") &&
               __builtin_cpu_supports("avx512vl");
    }();
    return runs;
}

IFMA_TARGET void ifma_multiply(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    montgomery(k, out, a, b);
}

IFMA_TARGET void ifma_square(VectorPowm& k, Lanes* out, const Lanes* a)
{
    montgomery(k, out, a, a);
}

#else

bool cpu_runs_ifma_powm()
{
    return false;
}

// Never called: the dispatch and the tests ask cpu_runs_ifma_powm() first.
void ifma_multiply(VectorPowm&, Lanes*, const Lanes*, const Lanes*)
{
    std::abort();
}

void ifma_square(VectorPowm&, Lanes*, const Lanes*)
{
    std::abort();
}

#endif
