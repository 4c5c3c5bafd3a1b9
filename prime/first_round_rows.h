// The first round's products by rows in blocks of eight (included by
// prime/first_round_ifma.cpp alone, after prime/variant_target.h): a*b or
// a*a into 2L unnormalised columns in memory, and the Montgomery reduction
// of such columns by blocks of eight quotient digits. Block I takes the
// digits 8I..8I+7 of one factor, broadcast, against copies of the other
// shifted up by 0 to 8 lanes (copy s, vector V, lane l: digit 8V + l - s),
// so that digit 8I + k times the digits of copy k's vector V, and the high
// halves against copy k+1's, land in lane l of column vector I + V: each
// column vector is loaded and stored once for 16 multiply-adds, and no
// vector is shifted. A multiply-add whose copy holds no digit in the lanes
// that count is skipped, so the products cost 2L^2 half-products, a
// squaring's cross products L(L - 1), the reduction 2L^2, each rounded up
// only to whole vectors of the other factor. prime/first_round_ifma.cpp
// gives the exactness argument.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace first_round_rows {

constexpr unsigned RADIX_BITS = 52;
constexpr uint64_t MASK = (uint64_t{1} << RADIX_BITS) - 1;
constexpr size_t LANES = 8;
// The copies of a number: shifted by 0 to 8 lanes.
constexpr size_t SHIFTS = LANES + 1;

// Eight digits, a vector's worth.
struct alignas(64) Octet {
    uint64_t v[LANES];
};

// ABOVE[p + 1]: the lanes above p all ones, for p from -1 (every lane) to
// 7 (none).
constexpr std::array<Octet, LANES + 1> above_lanes()
{
    std::array<Octet, LANES + 1> t{};
    for (size_t p = 0; p <= LANES; ++p)
        for (size_t l = 0; l < LANES; ++l)
            t[p].v[l] = l + 1 > p ? ~uint64_t{0} : 0;
    return t;
}
alignas(64) inline constexpr std::array<Octet, LANES + 1> ABOVE = above_lanes();

// Normalises the column sums acc[0..v) (each below 2^64) into out: each
// lane's bits above 52 to the lane above, then the single carries that are
// left, by lookahead over the masks. The value must fit in 8v digits.
template <size_t SLOTS>
VARIANT_TARGET inline void normalise(uint64_t* out, __m512i (&acc)[SLOTS], size_t v)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(MASK));
    __m512i below = zero;
    UNROLLED
    for (size_t j = 0; j < v; ++j) {
        const __m512i high = _mm512_srli_epi64(acc[j], RADIX_BITS);
        acc[j] = _mm512_add_epi64(_mm512_and_si512(acc[j], mask), _mm512_alignr_epi64(high, below, 7));
        below = high;
    }
    // Lane j%8 of vector j/8 is bit j%64 of word j/64 of the masks: g the
    // lanes that carry, p those of 2^52 - 1.
    constexpr size_t WORDS = (SLOTS + LANES - 1) / LANES;
    uint64_t g[WORDS] = {}, p[WORDS] = {};
    UNROLLED
    for (size_t j = 0; j < v; ++j) {
        g[j / 8] |= uint64_t{_mm512_cmpgt_epu64_mask(acc[j], mask)} << (LANES * (j % 8));
        p[j / 8] |= uint64_t{_mm512_cmpeq_epu64_mask(acc[j], mask)} << (LANES * (j % 8));
    }
    // The lanes that receive a carry, into g; a word's top lane carries
    // into the next word's lowest.
    unsigned char carry_in = 0;
    for (size_t word = 0; word * 8 < v; ++word) {
        const uint64_t shifted = (g[word] << 1) | carry_in;
        unsigned long long sum;
        const bool over = __builtin_uaddll_overflow(shifted, p[word], &sum);
        carry_in = static_cast<unsigned char>((g[word] >> 63) + over);
        g[word] = sum ^ p[word];
    }
    const __m512i one = _mm512_set1_epi64(1);
    UNROLLED
    for (size_t j = 0; j < v; ++j) {
        const __mmask8 k = static_cast<__mmask8>(g[j / 8] >> (LANES * (j % 8)));
        const __m512i kept = _mm512_and_si512(acc[j], mask);
        _mm512_store_si512(out + LANES * j, _mm512_and_si512(_mm512_mask_add_epi64(kept, k, kept, one), mask));
    }
}

template <size_t... S>
VARIANT_TARGET inline void store_shifts(Octet* at, size_t stride, __m512i current, __m512i previous,
                                        std::index_sequence<S...>)
{
    (_mm512_store_si512(at + (S + 1) * stride, _mm512_alignr_epi64(current, previous, 7 - S)), ...);
}

// copies[s * (v + 1) + V] for s < SHIFTS and V <= v: x (v vectors) shifted
// up by s lanes, zeros shifted in.
VARIANT_TARGET inline void shift_copies(Octet* copies, const Octet* x, size_t v)
{
    const size_t stride = v + 1;
    __m512i previous = _mm512_setzero_si512();
    for (size_t V = 0; V <= v; ++V) {
        const __m512i current = V < v ? _mm512_load_si512(x + V) : _mm512_setzero_si512();
        _mm512_store_si512(copies + V, current);
        store_shifts(copies + V, stride, current, previous, std::make_index_sequence<LANES - 1>());
        _mm512_store_si512(copies + LANES * stride + V, previous);
        previous = current;
    }
}

// Block index of rows, its count of digits (8 but in the last block), the
// number's digit count, and whether only the cross products count (digit
// 8I + k against the digits above it alone).
struct Block {
    size_t index;
    size_t rows;
    size_t digits;
    bool cross;
};

// Column vector += the block's rows against vector V of the copies: lo of
// x_k times copy k, hi of x_k times copy k+1, every row and copy.
VARIANT_TARGET inline void rows_whole(Octet* column, const __m512i* x, const Octet* copy, size_t stride)
{
    __m512i lo = _mm512_load_si512(column);
    __m512i hi = _mm512_setzero_si512();
    UNROLLED
    for (size_t k = 0; k < LANES; ++k) {
        lo = _mm512_madd52lo_epu64(lo, x[k], _mm512_load_si512(copy + k * stride));
        hi = _mm512_madd52hi_epu64(hi, x[k], _mm512_load_si512(copy + (k + 1) * stride));
    }
    _mm512_store_si512(column, _mm512_add_epi64(lo, hi));
}

// The same where rows are missing, a copy holds no digit, or only lanes
// above a row's own digit count: each multiply-add only where a lane
// counts, masked where only some do.
VARIANT_TARGET inline void rows_part(Octet* column, const __m512i* x, const Octet* copy, size_t stride, size_t V,
                                     const Block& b)
{
    __m512i lo = _mm512_load_si512(column);
    __m512i hi = _mm512_setzero_si512();
    const long base = 8 * static_cast<long>(V);
    const long digits = static_cast<long>(b.digits);
    for (long k = 0; k < static_cast<long>(b.rows); ++k)
        for (long half = 0; half < 2; ++half) {
            const long s = k + half;
            // Lane l holds digit base + l - s; a cross product needs it
            // above the row's digit 8I + k, so l above p.
            const long p = b.cross ? 2 * k + half - base + 8 * static_cast<long>(b.index) : -1;
            const long low = std::max({p + 1, s - base, 0L});
            const long high = std::min(7L, digits - 1 + s - base);
            if (low > high)
                continue;
            __m512i operand = _mm512_load_si512(copy + s * static_cast<long>(stride));
            if (p >= 0)
                operand = _mm512_and_si512(operand, _mm512_load_si512(&ABOVE[static_cast<size_t>(p + 1)]));
            if (half)
                hi = _mm512_madd52hi_epu64(hi, x[k], operand);
            else
                lo = _mm512_madd52lo_epu64(lo, x[k], operand);
        }
    _mm512_store_si512(column, _mm512_add_epi64(lo, hi));
}

// The block's rows into column vectors index + from .. index + to.
VARIANT_TARGET inline void add_rows(Octet* columns, const __m512i* x, const Octet* copies, size_t v, size_t from,
                                    size_t to, const Block& b)
{
    // Every copy but the lowest and the top one holds a digit in every
    // row's lanes; the cross products need all lanes from two vectors up.
    size_t whole_from = std::max<size_t>(from, b.cross ? b.index + 2 : 1);
    size_t whole_to = std::min(to, v - 1);
    if (b.rows < LANES || whole_from > whole_to)
        whole_from = to + 1, whole_to = to;
    for (size_t V = from; V < whole_from; ++V)
        rows_part(columns + b.index + V, x, copies + V, v + 1, V, b);
    for (size_t V = whole_from; V <= whole_to; ++V)
        rows_whole(columns + b.index + V, x, copies + V, v + 1);
    for (size_t V = whole_to + 1; V <= to; ++V)
        rows_part(columns + b.index + V, x, copies + V, v + 1, V, b);
}

inline size_t rows_of(size_t index, size_t digits) { return std::min(LANES, digits - LANES * index); }

// columns (2v + 1 vectors, zero) = a * b, or the cross products of a alone:
// copies are b's (a's).
VARIANT_TARGET inline void product_rows(Octet* columns, const uint64_t* a, const Octet* copies, size_t v, size_t digits,
                                        bool cross)
{
    for (size_t index = 0; index < v; ++index) {
        __m512i x[LANES];
        for (size_t k = 0; k < LANES; ++k)
            x[k] = _mm512_set1_epi64(static_cast<long long>(a[LANES * index + k]));
        const Block b{index, rows_of(index, digits), digits, cross};
        add_rows(columns, x, copies, v, cross ? index : 0, v, b);
    }
}

// columns = 2 * columns + the squares a_i^2, low half in column 2i, high in
// 2i + 1: vector J's lanes take digit 4J + l/2 of a.
VARIANT_TARGET inline void double_and_add_squares(Octet* columns, const Octet* a, size_t v)
{
    const __m512i low_four = _mm512_setr_epi32(0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0);
    const __m512i high_four = _mm512_setr_epi32(4, 0, 4, 0, 5, 0, 5, 0, 6, 0, 6, 0, 7, 0, 7, 0);
    const __m512i even = _mm512_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0);
    const __m512i odd = _mm512_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1, -1);
    for (size_t J = 0; J < 2 * v; ++J) {
        const __m512i e = _mm512_permutexvar_epi64(J % 2 ? high_four : low_four, _mm512_load_si512(a + J / 2));
        __m512i c = _mm512_load_si512(columns + J);
        c = _mm512_add_epi64(c, c);
        c = _mm512_madd52lo_epu64(c, e, _mm512_and_si512(e, even));
        c = _mm512_madd52hi_epu64(c, e, _mm512_and_si512(e, odd));
        _mm512_store_si512(columns + J, c);
    }
}

// The quotient digits q[0..rows) of a block from its column vector (every
// earlier block's rows added), one after another in scalar arithmetic: each
// adds its products with m's low digits to the lanes above it, written
// back, so that lanes past rows hold their sums. q[rows..8) = 0. Returns
// the carry out of the last column.
inline uint64_t quotients(uint64_t* lanes, const uint64_t* m, size_t rows, uint64_t carry, uint64_t* q)
{
    __extension__ typedef unsigned __int128 Wide;
    uint64_t x[LANES];
    std::memcpy(x, lanes, sizeof x);
    for (size_t k = 0; k < LANES; ++k) {
        if (k >= rows) {
            q[k] = 0;
            continue;
        }
        const uint64_t t = x[k] + carry;
        q[k] = t & MASK;
        carry = (t + MASK) >> RADIX_BITS;
        for (size_t e = 0; k + e < LANES; ++e) {
            const Wide product = Wide{q[k]} * m[e];
            if (e > 0)
                x[k + e] += static_cast<uint64_t>(product) & MASK;
            if (k + e + 1 < LANES)
                x[k + e + 1] += static_cast<uint64_t>(product >> RADIX_BITS);
        }
    }
    std::memcpy(lanes, x, sizeof x);
    return carry;
}

template <int S>
VARIANT_TARGET inline void load_from(__m512i* acc, const Octet* at, size_t v)
{
    for (size_t j = 0; j < v; ++j)
        acc[j] = _mm512_alignr_epi64(_mm512_load_si512(at + j + 1), _mm512_load_si512(at + j), S);
}

// out = columns / R modulo m by blocks of eight quotient digits; m_copies
// are m's. Block I's rows go to column vectors I+1 .. I+v (vector I is its
// own, done in quotients); vector I+1 first, so that the next block's
// quotients, whose chain is the long one, run beside the rest.
template <size_t MAX_VECTORS>
VARIANT_TARGET inline void reduce_rows(uint64_t* out, Octet* columns, const Octet* m_copies, const uint64_t* m, size_t v,
                                       size_t digits)
{
    alignas(64) uint64_t q[2][LANES];
    uint64_t carry = quotients(columns[0].v, m, rows_of(0, digits), 0, q[0]);
    for (size_t index = 0; index < v; ++index) {
        __m512i x[LANES];
        for (size_t k = 0; k < LANES; ++k)
            x[k] = _mm512_set1_epi64(static_cast<long long>(q[index % 2][k]));
        const Block b{index, rows_of(index, digits), digits, false};
        add_rows(columns, x, m_copies, v, 1, 1, b);
        if (index + 1 < v)
            carry = quotients(columns[index + 1].v, m, rows_of(index + 1, digits), carry, q[(index + 1) % 2]);
        add_rows(columns, x, m_copies, v, 2, v, b);
    }
    columns[digits / LANES].v[digits % LANES] += carry;
    // The result's digits are columns L .. L + 8v - 1.
    __m512i acc[MAX_VECTORS];
    const Octet* at = columns + digits / LANES;
    switch (digits % LANES) {
    case 0: load_from<0>(acc, at, v); break;
    case 1: load_from<1>(acc, at, v); break;
    case 2: load_from<2>(acc, at, v); break;
    case 3: load_from<3>(acc, at, v); break;
    case 4: load_from<4>(acc, at, v); break;
    case 5: load_from<5>(acc, at, v); break;
    case 6: load_from<6>(acc, at, v); break;
    default: load_from<7>(acc, at, v); break;
    }
    normalise(out, acc, v);
}

}  // namespace first_round_rows
