// The Montgomery multiplication of the vpmuludq kernels (32 x 32 -> 64 bits
// in each 64-bit lane), written once for both vector widths: Ops is the
// file's vector (4 lanes of 256 bits on AVX2 in prime/rounds_avx2.cpp, 8 of
// 512 bits on AVX-512F in prime/rounds_avx512.cpp), and only those two
// files, each built for its own target (CPU_TARGET), include this one.
// Numbers are L digits of r = 26 to 28 bits, R = 2^(rL), modulo
// m = n * (-1/n mod 2^r), a multiple of n that is -1 modulo 2^r
// (prime/batch_powm.cpp).
//
// Product-scanning order: column k of a*b + q*m is summed in one 64-bit
// accumulator per lane, the carry of column k-1 added in, and only then
// split into its digit (or, for the low L columns, the quotient digit q_k)
// and the carry onward, (t >> r) + q since m is -1 modulo 2^r. So there is
// one carry step per column, none per product. Columns are summed four at
// a time, so that each digit loaded serves four products.
//
// Why it is exact, lane by lane (no bound depends on the number of lanes):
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
//
// What Ops gives: V and LANES; load, store, zero, broadcast; add (64-bit
// lanes), mul (the low 32 bits of each lane's operands, the 64-bit
// product), mask (and); Shift, shift_count(r) and shift(x, count), each
// lane right by r; keep(a, b, c, d), which holds four sums in registers as
// they stand (without it the compiler regroups the additions into trees
// that need more registers than there are).
#pragma once

#include "prime/batch_powm.h"
#include "prime/variant_target.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The largest radix and the largest n: every digit, doubled in a squaring,
// stays below 2^32 for vpmuludq, and at radix 2^26 a column of L <=
// 2^(63-52) digits stays below 2^64.
constexpr unsigned MULUDQ_MAX_RADIX = 28;
constexpr size_t MULUDQ_LARGEST_BITS = 53220;
static_assert(MULUDQ_MAX_RADIX + 1 <= 32, "a doubled digit is a 32-bit multiplicand");

// Whether a column of digits of r bits stays below 2^64 for n of bits bits.
constexpr bool muludq_columns_fit(size_t bits, unsigned r)
{
    return powm_digits(bits, r) <= (size_t{1} << (63 - 2 * r));
}
static_assert(muludq_columns_fit(MULUDQ_LARGEST_BITS, 26) && !muludq_columns_fit(MULUDQ_LARGEST_BITS + 1, 26),
              "the largest n at radix 2^26");

// The largest radix (at most 2^28) whose columns cannot overflow for a
// modulus n of bits bits, m having up to bits + r bits.
inline unsigned muludq_radix(size_t bits)
{
    for (unsigned r = MULUDQ_MAX_RADIX;; --r)
        if (muludq_columns_fit(bits, r))
            return r;
}

// The multiplication and squaring on Ops's vectors, each digit i of a
// number the vector at its words i * LANES.
template <class Ops>
struct MuludqMontgomery {
    using V = typename Ops::V;
    static constexpr size_t W = Ops::LANES;

    // t + x * y in each lane, of the operands' low 32 bits.
    VARIANT_TARGET static V madd(V t, V x, V y) { return Ops::add(t, Ops::mul(x, y)); }
    VARIANT_TARGET static V digit(const uint64_t* p, size_t i) { return Ops::load(p + i * W); }

    // t[j] += the sum over i in [lo, hi) of x[i] * y[c+j-i], for the four
    // columns c..c+3 at once: each x[i] and each y digit is loaded once and
    // serves four products, the four y digits of a step sliding down by one.
    VARIANT_TARGET static void block(V* t, const uint64_t* x, const uint64_t* y, size_t c, size_t lo, size_t hi)
    {
        if (lo >= hi)
            return;
        V t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3];
        V y0 = digit(y, c - lo), y1 = digit(y, c - lo + 1), y2 = digit(y, c - lo + 2), y3 = digit(y, c - lo + 3);
        size_t i = lo;
        // Each load of the next y digit is one that a later step needs.
        for (; i + 4 < hi; i += 4) {
            V xi = digit(x, i);
            t0 = madd(t0, xi, y0), t1 = madd(t1, xi, y1), t2 = madd(t2, xi, y2), t3 = madd(t3, xi, y3);
            Ops::keep(t0, t1, t2, t3);
            y3 = digit(y, c - i - 1);
            xi = digit(x, i + 1);
            t0 = madd(t0, xi, y3), t1 = madd(t1, xi, y0), t2 = madd(t2, xi, y1), t3 = madd(t3, xi, y2);
            Ops::keep(t0, t1, t2, t3);
            y2 = digit(y, c - i - 2);
            xi = digit(x, i + 2);
            t0 = madd(t0, xi, y2), t1 = madd(t1, xi, y3), t2 = madd(t2, xi, y0), t3 = madd(t3, xi, y1);
            Ops::keep(t0, t1, t2, t3);
            y1 = digit(y, c - i - 3);
            xi = digit(x, i + 3);
            t0 = madd(t0, xi, y1), t1 = madd(t1, xi, y2), t2 = madd(t2, xi, y3), t3 = madd(t3, xi, y0);
            Ops::keep(t0, t1, t2, t3);
            y0 = digit(y, c - i - 4);
        }
        // One to four steps are left, the same steps without the last load.
        const size_t left = hi - i;
        V xi = digit(x, i);
        t0 = madd(t0, xi, y0), t1 = madd(t1, xi, y1), t2 = madd(t2, xi, y2), t3 = madd(t3, xi, y3);
        if (left > 1) {
            y3 = digit(y, c - i - 1);
            xi = digit(x, i + 1);
            t0 = madd(t0, xi, y3), t1 = madd(t1, xi, y0), t2 = madd(t2, xi, y1), t3 = madd(t3, xi, y2);
        }
        if (left > 2) {
            y2 = digit(y, c - i - 2);
            xi = digit(x, i + 2);
            t0 = madd(t0, xi, y2), t1 = madd(t1, xi, y3), t2 = madd(t2, xi, y0), t3 = madd(t3, xi, y1);
        }
        if (left > 3) {
            y1 = digit(y, c - i - 3);
            xi = digit(x, i + 3);
            t0 = madd(t0, xi, y1), t1 = madd(t1, xi, y2), t2 = madd(t2, xi, y3), t3 = madd(t3, xi, y0);
        }
        t[0] = t0, t[1] = t1, t[2] = t2, t[3] = t3;
    }

    // out = a*b/R mod m (SQUARE: a*a/R, b the doubled digits of a), below
    // 2m; out is neither a nor b. Columns go by fours. A block sums the
    // products whose factors are known over the range of i that the four
    // columns span; where a column's own range starts later, its extra terms
    // read the zero guard digits above a number's top digit. A squaring's
    // terms with i at or above c/2 are the block's ragged end, added one by
    // one. Then the quotient digits q of the block's low columns (c < L) are
    // found one after another, each adding its products with m to the
    // columns above it in the block; a high column (c >= L) gives its digit
    // of out.
    template <bool SQUARE>
    VARIANT_TARGET static void montgomery(BatchPowm& k, uint64_t* out, const uint64_t* a, const uint64_t* b)
    {
        const size_t l = k.digits;
        const uint64_t* m = k.m.data() + POWM_GUARD * W;
        uint64_t* q = k.q.data() + POWM_GUARD * W;
        const V mask = Ops::broadcast((uint64_t{1} << k.radix_bits) - 1);
        const typename Ops::Shift shift = Ops::shift_count(k.radix_bits);
        // m[j] above L is a guard digit, zero: the terms it gives are void.
        const V m_low[4] = {digit(m, 0), digit(m, 1), digit(m, 2), digit(m, 3)};
        V carry = Ops::zero();
        for (size_t c = 0; c < 2 * l; c += 4) {
            V t[4] = {Ops::zero(), Ops::zero(), Ops::zero(), Ops::zero()};
            const size_t lo = c < l ? 0 : c - l + 1;
            if (SQUARE) {
                // c is even and c/2 <= L-1; a[] and b[] up to c/2 + 3 <= L + 2
                // are digits or guards.
                const size_t mid = c / 2;
                block(t, b, a, c, lo, mid);
                t[0] = madd(t[0], digit(a, mid), digit(a, mid));
                t[1] = madd(t[1], digit(b, mid), digit(a, mid + 1));
                t[2] = madd(madd(t[2], digit(b, mid), digit(a, mid + 2)), digit(a, mid + 1), digit(a, mid + 1));
                t[3] = madd(madd(t[3], digit(b, mid), digit(a, mid + 3)), digit(b, mid + 1), digit(a, mid + 2));
            } else {
                block(t, a, b, c, lo, std::min(c + 4, l));
            }
            block(t, q, m, c, lo, std::max(std::min(c, l), lo));
            if (c + 4 <= l) {
                // Four low columns: each quotient digit, once found, adds its
                // products with m's digits 1 to 3 to the columns above it.
                for (size_t j = 0; j < 4; ++j) {
                    const V tj = Ops::add(t[j], carry);
                    const V qj = Ops::mask(tj, mask);
                    Ops::store(q + (c + j) * W, qj);
                    for (size_t u = j + 1; u < 4; ++u)
                        t[u] = madd(t[u], qj, m_low[u - j]);
                    carry = Ops::add(Ops::shift(tj, shift), qj);
                }
            } else if (c >= l) {
                for (size_t j = 0; j < 4 && c + j < 2 * l; ++j) {
                    const V tj = Ops::add(t[j], carry);
                    Ops::store(out + (c + j - l) * W, Ops::mask(tj, mask));
                    carry = Ops::shift(tj, shift);
                }
            } else {
                // The block that straddles L.
                V found[4];
                for (size_t j = 0; j < 4 && c + j < 2 * l; ++j) {
                    V tj = Ops::add(t[j], carry);
                    for (size_t u = 0; u < j && c + u < l; ++u)
                        tj = madd(tj, found[u], m_low[j - u]);
                    if (c + j < l) {
                        found[j] = Ops::mask(tj, mask);
                        Ops::store(q + (c + j) * W, found[j]);
                        carry = Ops::add(Ops::shift(tj, shift), found[j]);
                    } else {
                        Ops::store(out + (c + j - l) * W, Ops::mask(tj, mask));
                        carry = Ops::shift(tj, shift);
                    }
                }
            }
        }
    }

    VARIANT_TARGET static void multiply(BatchPowm& k, uint64_t* out, const uint64_t* a, const uint64_t* b)
    {
        montgomery<false>(k, out, a, b);
    }

    VARIANT_TARGET static void square(BatchPowm& k, uint64_t* out, const uint64_t* a)
    {
        uint64_t* twice = k.twice.data() + POWM_GUARD * W;
        for (size_t j = 0; j < k.digits; ++j)
            Ops::store(twice + j * W, Ops::add(digit(a, j), digit(a, j)));
        montgomery<true>(k, out, a, twice);
    }
};
