// The AVX2 kernel of the batched exponentiation (prime/batch_powm.h): four
// numbers, one to each 64-bit lane of a 256-bit vector, in digits of r = 26
// to 28 bits, Montgomery's multiplication by vpmuludq (32 x 32 -> 64 bits).
//
// Product-scanning order: column k of a*b + q*m is summed in one 64-bit
// accumulator per lane, the carry of column k-1 added in, and only then
// split into its digit (or, for the low L columns, the quotient digit q_k)
// and the carry onward. So there is one carry step per column, none per
// product. Columns are summed four at a time, so that each digit loaded
// serves four products.
//
// Why it is exact:
// - Every digit fed to vpmuludq is below 2^32: digits are canonical, below
//   2^r, and a doubled digit of a squaring below 2^(r+1), with r <= 28.
// - A column holds at most 2L products of digits below 2^r (a squaring's
//   doubled products count twice, so the same bound holds), each at most
//   (2^r-1)^2, plus the carry, which is the previous column over 2^r. With
//   L <= 2^(63-2r) the sum stays below 2L * 2^(2r) <= 2^64: r = 28 serves up
//   to 128 digits, 27 up to 512, 26 up to 2048 (n of up to 3554, 13795 and
//   53220 bits, m having up to r bits more).
// - R >= 4m (prime/batch_powm.cpp): values stay below 2m with canonical
//   digits (a value below 2m < R has its top digit below 2^r).
#include "prime/crossovers.h"
#include "prime/rounds.h"

#include "prime/variant_target.h"

#include <algorithm>

namespace {

constexpr size_t GUARD = POWM_GUARD;

// One digit of the four numbers, a vector's worth.
struct alignas(32) Lanes {
    uint64_t v[4];
};

// The record's words as digits of four lanes; every access goes through
// the vector loads and stores, which may alias anything.
Lanes* as_lanes(uint64_t* words)
{
    return reinterpret_cast<Lanes*>(words);
}

const Lanes* as_lanes(const uint64_t* words)
{
    return reinterpret_cast<const Lanes*>(words);
}

Lanes* lanes_of(Words& words)
{
    return as_lanes(words.data());
}

// The largest radix and the largest n: every digit, doubled in a squaring,
// stays below 2^32 for vpmuludq, and at radix 2^26 a column of L <=
// 2^(63-52) digits stays below 2^64.
constexpr unsigned AVX2_MAX_RADIX = 28;
constexpr size_t AVX2_LARGEST_BITS = 53220;
static_assert(AVX2_MAX_RADIX + 1 <= 32, "a doubled digit is a 32-bit multiplicand");

// Whether a column of digits of r bits stays below 2^64 for n of bits bits.
constexpr bool columns_fit(size_t bits, unsigned r)
{
    return powm_digits(bits, r) <= (size_t{1} << (63 - 2 * r));
}
static_assert(columns_fit(AVX2_LARGEST_BITS, 26) && !columns_fit(AVX2_LARGEST_BITS + 1, 26),
              "the largest n at radix 2^26");

// The largest radix (at most 2^28) whose columns cannot overflow for a
// modulus n of bits bits, m having up to bits + r bits.
unsigned avx2_radix(size_t bits)
{
    for (unsigned r = AVX2_MAX_RADIX;; --r)
        if (columns_fit(bits, r))
            return r;
}

}  // namespace

namespace {

VARIANT_TARGET inline __m256i load(const Lanes* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

VARIANT_TARGET inline void store(Lanes* p, __m256i v)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

VARIANT_TARGET inline __m256i madd(__m256i t, __m256i x, __m256i y)
{
    return _mm256_add_epi64(t, _mm256_mul_epu32(x, y));
}

// Holds the four sums in registers as they stand: without it the compiler
// regroups the additions into trees that need more registers than there are.
#define POWM_KEEP(a, b, c, d) __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d))

// t[j] += the sum over i in [lo, hi) of x[i] * y[c+j-i], for the four
// columns c..c+3 at once: each x[i] and each y digit is loaded once and
// serves four products, the four y digits of a step sliding down by one.
VARIANT_TARGET inline void block(__m256i* t, const Lanes* x, const Lanes* y, size_t c, size_t lo, size_t hi)
{
    if (lo >= hi)
        return;
    __m256i t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
    __m256i y0 = load(&y[c - lo]), y1 = load(&y[c - lo + 1]), y2 = load(&y[c - lo + 2]),
            y3 = load(&y[c - lo + 3]);
    size_t i = lo;
    // Each load of the next y digit is one that a later step needs.
    for (; i + 4 < hi; i += 4) {
        __m256i xi = load(&x[i]);
        t0 = madd(t0, xi, y0), t1 = madd(t1, xi, y1), t2 = madd(t2, xi, y2), t3 = madd(t3, xi, y3);
        POWM_KEEP(t0, t1, t2, t3);
        y3 = load(&y[c - i - 1]);
        xi = load(&x[i + 1]);
        t0 = madd(t0, xi, y3), t1 = madd(t1, xi, y0), t2 = madd(t2, xi, y1), t3 = madd(t3, xi, y2);
        POWM_KEEP(t0, t1, t2, t3);
        y2 = load(&y[c - i - 2]);
        xi = load(&x[i + 2]);
        t0 = madd(t0, xi, y2), t1 = madd(t1, xi, y3), t2 = madd(t2, xi, y0), t3 = madd(t3, xi, y1);
        POWM_KEEP(t0, t1, t2, t3);
        y1 = load(&y[c - i - 3]);
        xi = load(&x[i + 3]);
        t0 = madd(t0, xi, y1), t1 = madd(t1, xi, y2), t2 = madd(t2, xi, y3), t3 = madd(t3, xi, y0);
        POWM_KEEP(t0, t1, t2, t3);
        y0 = load(&y[c - i - 4]);
    }
    // One to four steps are left, the same steps without the last load.
    const size_t left = hi - i;
    __m256i xi = load(&x[i]);
    t0 = madd(t0, xi, y0), t1 = madd(t1, xi, y1), t2 = madd(t2, xi, y2), t3 = madd(t3, xi, y3);
    if (left > 1) {
        y3 = load(&y[c - i - 1]);
        xi = load(&x[i + 1]);
        t0 = madd(t0, xi, y3), t1 = madd(t1, xi, y0), t2 = madd(t2, xi, y1), t3 = madd(t3, xi, y2);
    }
    if (left > 2) {
        y2 = load(&y[c - i - 2]);
        xi = load(&x[i + 2]);
        t0 = madd(t0, xi, y2), t1 = madd(t1, xi, y3), t2 = madd(t2, xi, y0), t3 = madd(t3, xi, y1);
    }
    if (left > 3) {
        y1 = load(&y[c - i - 3]);
        xi = load(&x[i + 3]);
        t0 = madd(t0, xi, y1), t1 = madd(t1, xi, y2), t2 = madd(t2, xi, y3), t3 = madd(t3, xi, y0);
    }
    t[0] = t0, t[1] = t1, t[2] = t2, t[3] = t3;
}

// out = a*b/R mod m (SQUARE: a*a/R, b the doubled digits of a), below 2m;
// out is neither a nor b. Columns go by fours. A block sums the products
// whose factors are known over the range of i that the four columns span;
// where a column's own range starts later, its extra terms read the zero
// guard digits above a number's top digit. A squaring's terms with i at or
// above c/2 are the block's ragged end, added one by one. Then the quotient
// digits q of the block's low columns (c < L) are found one after another,
// each adding its products with m to the columns above it in the block; a
// high column (c >= L) gives its digit of out.
template <bool SQUARE>
VARIANT_TARGET void montgomery(BatchPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    const size_t l = k.digits;
    const Lanes* m = lanes_of(k.m) + GUARD;
    Lanes* q = lanes_of(k.q) + GUARD;
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>((uint64_t{1} << k.radix_bits) - 1));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k.radix_bits));
    // m[j] above L is a guard digit, zero: the terms it gives are void.
    const __m256i m_low[4] = {load(&m[0]), load(&m[1]), load(&m[2]), load(&m[3])};
    __m256i carry = _mm256_setzero_si256();
    for (size_t c = 0; c < 2 * l; c += 4) {
        __m256i t[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
        const size_t lo = c < l ? 0 : c - l + 1;
        if (SQUARE) {
            // c is even and c/2 <= L-1; a[] and b[] up to c/2 + 3 <= L + 2
            // are digits or guards.
            const size_t mid = c / 2;
            block(t, b, a, c, lo, mid);
            t[0] = madd(t[0], load(&a[mid]), load(&a[mid]));
            t[1] = madd(t[1], load(&b[mid]), load(&a[mid + 1]));
            t[2] = madd(madd(t[2], load(&b[mid]), load(&a[mid + 2])), load(&a[mid + 1]), load(&a[mid + 1]));
            t[3] = madd(madd(t[3], load(&b[mid]), load(&a[mid + 3])), load(&b[mid + 1]), load(&a[mid + 2]));
        } else {
            block(t, a, b, c, lo, std::min(c + 4, l));
        }
        block(t, q, m, c, lo, std::max(std::min(c, l), lo));
        if (c + 4 <= l) {
            // Four low columns: each quotient digit, once found, adds its
            // products with m's digits 1 to 3 to the columns above it.
            for (size_t j = 0; j < 4; ++j) {
                const __m256i tj = _mm256_add_epi64(t[j], carry);
                const __m256i qj = _mm256_and_si256(tj, mask);
                store(&q[c + j], qj);
                for (size_t u = j + 1; u < 4; ++u)
                    t[u] = madd(t[u], qj, m_low[u - j]);
                carry = _mm256_add_epi64(_mm256_srl_epi64(tj, shift), qj);
            }
        } else if (c >= l) {
            for (size_t j = 0; j < 4 && c + j < 2 * l; ++j) {
                const __m256i tj = _mm256_add_epi64(t[j], carry);
                store(&out[c + j - l], _mm256_and_si256(tj, mask));
                carry = _mm256_srl_epi64(tj, shift);
            }
        } else {
            // The block that straddles L.
            __m256i found[4];
            for (size_t j = 0; j < 4 && c + j < 2 * l; ++j) {
                __m256i tj = _mm256_add_epi64(t[j], carry);
                for (size_t u = 0; u < j && c + u < l; ++u)
                    tj = madd(tj, found[u], m_low[j - u]);
                if (c + j < l) {
                    found[j] = _mm256_and_si256(tj, mask);
                    store(&q[c + j], found[j]);
                    carry = _mm256_add_epi64(_mm256_srl_epi64(tj, shift), found[j]);
                } else {
                    store(&out[c + j - l], _mm256_and_si256(tj, mask));
                    carry = _mm256_srl_epi64(tj, shift);
                }
            }
        }
    }
}

VARIANT_TARGET void avx2_multiply(BatchPowm& k, uint64_t* out_words, const uint64_t* a_words, const uint64_t* b_words)
{
    montgomery<false>(k, as_lanes(out_words), as_lanes(a_words), as_lanes(b_words));
}

VARIANT_TARGET void avx2_square(BatchPowm& k, uint64_t* out_words, const uint64_t* a_words)
{
    Lanes* out = as_lanes(out_words);
    const Lanes* a = as_lanes(a_words);
    Lanes* twice = lanes_of(k.twice) + GUARD;
    for (size_t j = 0; j < k.digits; ++j)
        store(&twice[j], _mm256_add_epi64(load(&a[j]), load(&a[j])));
    montgomery<true>(k, out, a, twice);
}

constexpr BatchKernel AVX2_KERNEL = {4, AVX2_LARGEST_BITS, avx2_radix, avx2_multiply, avx2_square};

}  // namespace

extern const RoundsVariant ROUNDS_AVX2 = {"avx2",
                                          CPU_TARGET,
                                          ROUNDS_AVX2_SIZES.min_bits,
                                          std::min(ROUNDS_AVX2_SIZES.max_bits, AVX2_KERNEL.largest_bits),
                                          AVX2_KERNEL.largest_bits,
                                          rounds_on<AVX2_KERNEL>,
                                          &AVX2_KERNEL};
