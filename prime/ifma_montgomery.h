// The Montgomery multiplication and squaring of the IFMA kernels, written
// once for both vector widths: Ops is the file's vector (4 lanes of 256
// bits in prime/rounds_ifma256.cpp, 8 of 512 bits in
// prime/rounds_ifma512.cpp), and only those two files, each built for its
// own target (CPU_TARGET), include this one. Numbers are L digits of r = 52
// bits, R = 2^(52L), modulo m = n * (-1/n mod 2^52), a multiple of n that is
// -1 modulo 2^52 (prime/batch_powm.cpp). So a quotient digit is the low 52
// bits of its column t, and the carry (t + q * (2^52 - 1)) / 2^52 is
// (t >> 52) + q: the product q * m_0 is never formed.
//
// vpmadd52luq / vpmadd52huq add the low / high 52 bits of the 104-bit
// product of two 52-bit digits to a 64-bit lane. Operand scanning with lazy
// carries: row i adds a_i * b and q_i * m to 2L column accumulators (low
// halves to column i+j, high halves to column i+j+1), and only column i is
// split, into q_i and the carry onward; the high columns are carried once,
// at the end. The squaring takes each cross product a_s * a_j (s < j) once
// and adds its halves twice: step s runs the rows 2s and 2s+1 of q * m with
// row s of a * a (a_s^2 and the a_s * a_j above it), which is all that
// columns 2s and 2s+1 still lack for their quotient digits; the rows of
// a * a from L/2 on reach only the high columns and are added after.
//
// Why it is exact, lane by lane (no bound depends on the number of lanes):
// - Every digit fed to the multiplier is canonical, below 2^52 (inputs and
//   outputs are; q is masked), so the instructions see whole digits. The
//   squaring feeds a_s and a_j, never 2 a_j (53 bits): it doubles the sum
//   of a column's two cross halves of a step, below 2^53, so below 2^54.
// - A column receives at most L low and L high halves of a * b, the same of
//   q * m, each below 2^52, and one carry, at most (its column's sum >> 52)
//   + q < 2^12 + 2^52. So a sum stays below (4L + 2) * 2^52 <= 2^64 for
//   L <= 1022 = IFMA_MAX_DIGITS: n of up to 53,090 bits (L = (bits + 105) /
//   52), far beyond the sizes the batches are used at. A squaring's column
//   receives the very same halves: lo(a_s a_j) twice is lo(a_s a_j) +
//   lo(a_j a_s), as the product a * a adds them, the diagonal's once; every
//   term is non-negative, so each part sum, in any order, is at most the
//   whole, and the bound and IFMA_MAX_DIGITS stand as they are.
// - R >= 4m (52L >= bits of m + 2): for inputs below 2m the result
//   (ab + qm)/R is below 4m^2/R + m <= 2m < R, so it has L canonical digits
//   and values stay below 2m throughout. The squaring's columns are the
//   product's, so are its quotient digits and its result, digit for digit.
#pragma once

#include "prime/batch_powm.h"
#include "prime/variant_target.h"

#include <cstddef>
#include <cstdint>

constexpr unsigned IFMA_RADIX_BITS = 52;
// The most digits a number may have: a column's sum stays below 2^64.
constexpr size_t IFMA_MAX_DIGITS = 1022;
// The largest n, in bits, of IFMA_MAX_DIGITS digits.
constexpr size_t IFMA_LARGEST_BITS = IFMA_MAX_DIGITS * IFMA_RADIX_BITS - IFMA_RADIX_BITS - 2;
static_assert((4 * IFMA_MAX_DIGITS + 2) <= (size_t{1} << (64 - IFMA_RADIX_BITS)),
              "a column's sum, (4L + 2) * 2^52, stays within 64 bits");
static_assert(IFMA_RADIX_BITS + 2 <= 64,
              "a squaring's doubled pair of halves, 2 * 2 * 2^52, stays within 64 bits");
static_assert(powm_digits(IFMA_LARGEST_BITS, IFMA_RADIX_BITS) == IFMA_MAX_DIGITS &&
                  powm_digits(IFMA_LARGEST_BITS + 1, IFMA_RADIX_BITS) > IFMA_MAX_DIGITS,
              "the largest n of IFMA_MAX_DIGITS digits");

inline unsigned ifma_radix(size_t)
{
    return IFMA_RADIX_BITS;
}

// Row i alone (the last of an odd L): a_i * b and q_i * m added to the
// columns from i on, t pointing at column i.
template <class Ops>
VARIANT_TARGET inline void ifma_row(size_t l, uint64_t* t, const uint64_t* a_words,
                                                         const uint64_t* b, const uint64_t* m,
                                                         typename Ops::V mask)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    const V ai = Ops::load(a_words);
    const V b0 = Ops::load(b);
    const V ti = Ops::lo(Ops::load(t), ai, b0);
    const V q = Ops::mask(ti, mask);
    // Column i+1: the carry stands for q * m_0 whole.
    V b_below = b0;
    V m_below = Ops::load(m + W);
    V b_j = Ops::load(b + W);
    V x = Ops::add(Ops::load(t + W), Ops::add(Ops::shift(ti), q));
    x = Ops::lo(x, ai, b_j);
    x = Ops::hi(x, ai, b_below);
    x = Ops::lo(x, q, m_below);
    Ops::store(t + W, x);
    b_below = b_j;
    for (size_t j = 2; j <= l; ++j) {
        b_j = Ops::load(b + j * W);
        const V m_j = Ops::load(m + j * W);
        x = Ops::load(t + j * W);
        x = Ops::lo(x, ai, b_j);
        x = Ops::hi(x, ai, b_below);
        x = Ops::lo(x, q, m_j);
        x = Ops::hi(x, q, m_below);
        Ops::store(t + j * W, x);
        b_below = b_j;
        m_below = m_j;
    }
}

// Rows i and i+1 together (i+1 < L), t pointing at column i, so that each
// column loaded and stored takes eight products, not four, and each digit
// of b and m loaded serves both rows. Column i+1 is finished in a register:
// row i's terms, then row i+1's first, which gives q_{i+1}. From column
// i+2 on, row i+1's terms are summed apart (y) and added at the store,
// which halves the chain of dependent multiply-adds. Each column receives
// the same terms as row by row, and one carry; the last, column i+L+1,
// reads b and m up to digit L+1, zero guards.
template <class Ops>
VARIANT_TARGET inline void ifma_two_rows(size_t l, uint64_t* t, const uint64_t* a_words,
                                                              const uint64_t* b, const uint64_t* m,
                                                              typename Ops::V mask)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    const V zero = Ops::zero();
    const V a0 = Ops::load(a_words);
    const V a1 = Ops::load(a_words + W);
    // b_{j-2}, b_{j-1} and m_{j-2}, m_{j-1} for column i+j, from j = 2.
    V b_far = Ops::load(b);
    V b_near = Ops::load(b + W);
    V m_near = Ops::load(m + W);
    const V t0 = Ops::lo(Ops::load(t), a0, b_far);
    const V q0 = Ops::mask(t0, mask);
    // Column i+1; the carry from column i stands for q_i * m_0 whole.
    V x = Ops::add(Ops::load(t + W), Ops::add(Ops::shift(t0), q0));
    x = Ops::lo(x, a0, b_near);
    x = Ops::hi(x, a0, b_far);
    x = Ops::lo(x, q0, m_near);
    x = Ops::lo(x, a1, b_far);
    const V q1 = Ops::mask(x, mask);
    // Column i+2: row i+1's carry stands for q_{i+1} * m_0 whole.
    V b_j = Ops::load(b + 2 * W);
    V m_j = Ops::load(m + 2 * W);
    V y = Ops::add(Ops::shift(x), q1);
    y = Ops::lo(y, a1, b_near);
    y = Ops::hi(y, a1, b_far);
    y = Ops::lo(y, q1, m_near);
    x = Ops::lo(Ops::load(t + 2 * W), a0, b_j);
    x = Ops::hi(x, a0, b_near);
    x = Ops::lo(x, q0, m_j);
    x = Ops::hi(x, q0, m_near);
    Ops::store(t + 2 * W, Ops::add(x, y));
    V m_far = m_near;
    b_far = b_near;
    b_near = b_j;
    m_near = m_j;
    for (size_t j = 3; j <= l + 1; ++j) {
        b_j = Ops::load(b + j * W);
        m_j = Ops::load(m + j * W);
        x = Ops::load(t + j * W);
        x = Ops::lo(x, a0, b_j);
        x = Ops::hi(x, a0, b_near);
        x = Ops::lo(x, q0, m_j);
        x = Ops::hi(x, q0, m_near);
        y = Ops::lo(zero, a1, b_near);
        y = Ops::hi(y, a1, b_far);
        y = Ops::lo(y, q1, m_near);
        y = Ops::hi(y, q1, m_far);
        Ops::store(t + j * W, Ops::add(x, y));
        b_far = b_near;
        b_near = b_j;
        m_far = m_near;
        m_near = m_j;
    }
}

// The 2L columns at t zeroed, before the rows.
template <class Ops>
VARIANT_TARGET inline void ifma_clear(size_t l, uint64_t* t)
{
    constexpr size_t W = Ops::LANES;
    const typename Ops::V zero = Ops::zero();
    for (size_t j = 0; j < 2 * l; ++j)
        Ops::store(t + j * W, zero);
}

// The high columns L..2L-1 at t carried into out's L digits, after the rows.
template <class Ops>
VARIANT_TARGET inline void ifma_carry_out(size_t l, uint64_t* out, const uint64_t* t, typename Ops::V mask)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    V carry = Ops::zero();
    for (size_t j = 0; j < l; ++j) {
        const V x = Ops::add(Ops::load(t + (l + j) * W), carry);
        Ops::store(out + j * W, Ops::mask(x, mask));
        carry = Ops::shift(x);
    }
}

// out = a*b/R mod m, below 2m; b and m have zero guard digits above.
// Digit j of the Ops::LANES lanes is the vector at words j * LANES.
template <class Ops>
VARIANT_TARGET void ifma_montgomery(BatchPowm& k, uint64_t* out, const uint64_t* a,
                                                         const uint64_t* b)
{
    const size_t l = k.digits;
    const uint64_t* m = k.m.data() + POWM_GUARD * Ops::LANES;
    uint64_t* t = k.columns.data();
    const typename Ops::V mask = Ops::broadcast((uint64_t{1} << IFMA_RADIX_BITS) - 1);
    ifma_clear<Ops>(l, t);
    size_t i = 0;
    for (; i + 1 < l; i += 2)
        ifma_two_rows<Ops>(l, t + i * Ops::LANES, a + i * Ops::LANES, b, m, mask);
    if (i < l)
        ifma_row<Ops>(l, t + i * Ops::LANES, a + i * Ops::LANES, b, m, mask);
    ifma_carry_out<Ops>(l, out, t, mask);
}

// The sum of two halves of cross products, doubled: the halves of a_s * a_j
// and of a_j * a_s that the product a * a would add.
template <class Ops>
VARIANT_TARGET inline typename Ops::V ifma_twice(typename Ops::V x)
{
    return Ops::add(x, x);
}

// The opening of a squaring's step at row s, t pointing at column i = 2s
// and d = a_s (as pointing at it): column i takes the diagonal's low half,
// which gives q_i; column i+1, returned in x beside q_i, takes the carry,
// the diagonal's high half and the doubled low half of a_s * a_{s+1}.
template <class Ops>
VARIANT_TARGET inline void ifma_square_start(const uint64_t* t, const uint64_t* as, typename Ops::V d,
                                             typename Ops::V mask, typename Ops::V& q, typename Ops::V& x)
{
    constexpr size_t W = Ops::LANES;
    const typename Ops::V t0 = Ops::lo(Ops::load(t), d, d);
    q = Ops::mask(t0, mask);
    x = Ops::add(Ops::load(t + W), Ops::add(Ops::shift(t0), q));
    x = Ops::hi(x, d, d);
    x = Ops::add(x, ifma_twice<Ops>(Ops::lo(Ops::zero(), d, Ops::load(as + W))));
}

// The squaring's step s (rows i = 2s and i+1 < L of q * m), t pointing at
// column i: the rows of ifma_two_rows, their a * b terms replaced by row s
// of a * a. Column i takes the diagonal's low half, which gives q_i;
// column i+1 its high half and the doubled low half of a_s * a_{s+1}, which
// give q_{i+1} (no other row of a * a reaches either column later). Then
// each column i+j up to s+L takes the doubled pair of cross halves
// a_s * a_{s+j}, a_s * a_{s+j-1} beside the q * m terms, a_L being a zero
// guard; the columns above take q * m alone. Each operand is loaded where
// it is used: no register is carried from column to column.
template <class Ops>
VARIANT_TARGET inline void ifma_square_two_rows(size_t l, size_t s, uint64_t* t, const uint64_t* a,
                                                                     const uint64_t* m, typename Ops::V mask)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    const V zero = Ops::zero();
    // Digit s+j of a at as + j * W.
    const uint64_t* as = a + s * W;
    const V d = Ops::load(as);
    V q0, x;
    ifma_square_start<Ops>(t, as, d, mask, q0, x);
    x = Ops::lo(x, q0, Ops::load(m + W));
    const V q1 = Ops::mask(x, mask);
    // Column i+2: row i+1's carry stands for q_{i+1} * m_0 whole.
    V z = Ops::hi(Ops::lo(zero, d, Ops::load(as + 2 * W)), d, Ops::load(as + W));
    V y = Ops::add(Ops::add(Ops::shift(x), q1), ifma_twice<Ops>(z));
    y = Ops::lo(y, q1, Ops::load(m + W));
    x = Ops::lo(Ops::load(t + 2 * W), q0, Ops::load(m + 2 * W));
    x = Ops::hi(x, q0, Ops::load(m + W));
    Ops::store(t + 2 * W, Ops::add(x, y));
    size_t j = 3;
    for (; j <= l - s; ++j) {
        z = Ops::lo(zero, d, Ops::load(as + j * W));
        z = Ops::hi(z, d, Ops::load(as + (j - 1) * W));
        y = Ops::lo(ifma_twice<Ops>(z), q1, Ops::load(m + (j - 1) * W));
        y = Ops::hi(y, q1, Ops::load(m + (j - 2) * W));
        x = Ops::lo(Ops::load(t + j * W), q0, Ops::load(m + j * W));
        x = Ops::hi(x, q0, Ops::load(m + (j - 1) * W));
        Ops::store(t + j * W, Ops::add(x, y));
    }
    for (; j <= l + 1; ++j) {
        y = Ops::lo(zero, q1, Ops::load(m + (j - 1) * W));
        y = Ops::hi(y, q1, Ops::load(m + (j - 2) * W));
        x = Ops::lo(Ops::load(t + j * W), q0, Ops::load(m + j * W));
        x = Ops::hi(x, q0, Ops::load(m + (j - 1) * W));
        Ops::store(t + j * W, Ops::add(x, y));
    }
}

// The last step of an odd L, s = (L-1)/2 and row i = 2s = L-1 of q * m
// alone, as ifma_row, its a * b terms replaced by row s of a * a.
template <class Ops>
VARIANT_TARGET inline void ifma_square_row(size_t l, size_t s, uint64_t* t, const uint64_t* a,
                                                                const uint64_t* m, typename Ops::V mask)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    const V zero = Ops::zero();
    const uint64_t* as = a + s * W;
    const V d = Ops::load(as);
    V q, x;
    ifma_square_start<Ops>(t, as, d, mask, q, x);
    Ops::store(t + W, Ops::lo(x, q, Ops::load(m + W)));
    size_t j = 2;
    for (; j <= l - s; ++j) {
        V z = Ops::lo(zero, d, Ops::load(as + j * W));
        z = Ops::hi(z, d, Ops::load(as + (j - 1) * W));
        x = Ops::add(Ops::load(t + j * W), ifma_twice<Ops>(z));
        x = Ops::lo(x, q, Ops::load(m + j * W));
        Ops::store(t + j * W, Ops::hi(x, q, Ops::load(m + (j - 1) * W)));
    }
    for (; j <= l; ++j) {
        x = Ops::lo(Ops::load(t + j * W), q, Ops::load(m + j * W));
        Ops::store(t + j * W, Ops::hi(x, q, Ops::load(m + (j - 1) * W)));
    }
}

// Row s of a * a for s >= L/2, whose columns 2s to s+L are all high: the
// diagonal's halves once, each pair of cross halves doubled.
template <class Ops>
VARIANT_TARGET inline void ifma_square_high_row(size_t l, size_t s, uint64_t* t, const uint64_t* a)
{
    using V = typename Ops::V;
    constexpr size_t W = Ops::LANES;
    const V zero = Ops::zero();
    const uint64_t* as = a + s * W;
    const V d = Ops::load(as);
    // Column 2s+j at c + j * W.
    uint64_t* c = t + 2 * s * W;
    Ops::store(c, Ops::lo(Ops::load(c), d, d));
    Ops::store(c + W, Ops::add(Ops::hi(Ops::load(c + W), d, d), ifma_twice<Ops>(Ops::lo(zero, d, Ops::load(as + W)))));
    for (size_t j = 2; j <= l - s; ++j) {
        V z = Ops::lo(zero, d, Ops::load(as + j * W));
        z = Ops::hi(z, d, Ops::load(as + (j - 1) * W));
        Ops::store(c + j * W, Ops::add(Ops::load(c + j * W), ifma_twice<Ops>(z)));
    }
}

template <class Ops>
VARIANT_TARGET void ifma_multiply(BatchPowm& k, uint64_t* out, const uint64_t* a,
                                                       const uint64_t* b)
{
    ifma_montgomery<Ops>(k, out, a, b);
}

// out = a*a/R mod m, below 2m, digit for digit ifma_montgomery(a, a); a has
// a zero guard digit above.
template <class Ops>
VARIANT_TARGET void ifma_square(BatchPowm& k, uint64_t* out, const uint64_t* a)
{
    constexpr size_t W = Ops::LANES;
    const size_t l = k.digits;
    const uint64_t* m = k.m.data() + POWM_GUARD * W;
    uint64_t* t = k.columns.data();
    const typename Ops::V mask = Ops::broadcast((uint64_t{1} << IFMA_RADIX_BITS) - 1);
    ifma_clear<Ops>(l, t);
    size_t s = 0;
    for (; 2 * s + 1 < l; ++s)
        ifma_square_two_rows<Ops>(l, s, t + 2 * s * W, a, m, mask);
    if (2 * s < l) {
        ifma_square_row<Ops>(l, s, t + 2 * s * W, a, m, mask);
        ++s;
    }
    for (; s < l; ++s)
        ifma_square_high_row<Ops>(l, s, t, a);
    ifma_carry_out<Ops>(l, out, t, mask);
}
