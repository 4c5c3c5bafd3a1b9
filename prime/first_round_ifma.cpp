// The first Miller-Rabin round on one number, its digits across the lanes of
// 512-bit vectors (AVX-512 IFMA): x = base^d by Montgomery multiplication,
// then up to s-1 squarings, each compared with 1 and n-1. A number of L
// digits of 52 bits is held in V = ceil(L/8) vectors, digit j in lane j%8
// of vector j/8, the lanes above L zero. The window schedule is the vector
// exponentiation's (build_schedule).
//
// The kernel works modulo m = n * (-1/n mod 2^52), a multiple of n that is
// -1 modulo 2^52, with R = 2^(52L), L = ceil((bits of m + 2) / 52): so a
// quotient digit is the low 52 bits of its column (vpmadd52luq itself takes
// only a multiplicand's low 52 bits), with no multiplication on the chain
// from one digit step to the next.
//
// Up to FIXED_VECTORS vectors a multiplication out = a*b/R (almost
// Montgomery) scans a's digits in registers. The accumulator's lane k
// holds column i+k at step i, already with the low halves of a_i * b; t,
// column i broadcast to every lane, gives q_i (its low 52 bits). Step i
// adds the low halves of q_i * m, so that column i is 0 modulo 2^52, and
// shifts the accumulator down one lane (valignq), adding what belongs one
// column up: the high halves of a_i * b and q_i * m, column i's carry, and
// the low halves of a_(i+1) * b. The next t is lane 1 before the shift plus
// lane 0 of that addend, so the chain from one digit step to the next is
// one vpmadd52luq, one permutation and one addition; the rest runs beside
// it. The high columns are left unnormalised until the end: one pass splits
// every lane into 52 bits and a carry below 2^12 for the lane above, and a
// second pass carries the last bits, which ripple only through lanes of
// 2^52 - 1: the lanes they reach are found at once from two bit masks by
// one integer addition, a carry-lookahead over the lanes.
//
// A squaring, and above FIXED_VECTORS a multiplication too, first writes
// the product's 2L columns to memory, unnormalised, by rows in blocks of
// eight (prime/first_round_rows.h): a squaring sums each cross product
// a_i a_k (i < k) once, doubles the column sums and adds the squares a_i^2,
// about L^2 half-products against 2L^2 for a * a. Then the columns are
// reduced: up to FIXED_VECTORS by the scan above with q_i * m alone, the
// column entering at the top read from memory; above, by blocks of eight
// quotient digits, each block's eight q_i * m rows added to every vector of
// columns in one load and one store, so that the accumulator of a vector
// stays in registers for 16 multiply-adds (the scan would keep its 20 or
// more vectors in memory).
//
// Why it is exact:
// - Every multiplicand is canonical, below 2^52 (a's and b's digits are
//   outputs of the normalisation or of the conversion in; m's digits are
//   canonical; copies of them shifted across lanes hold the same digits),
//   so each vpmadd52 sees whole digits; q_i is the low 52 bits of column i.
// - A column receives at most L low and L high halves of a*b, the same of
//   q*m, each below 2^52, and one carry below 4L + 1: its sum, and t + 2^52
//   - 1, stay below (4L + 1) * 2^52 + 4L + 2^52 < 2^64 for L <= 1023, and
//   the largest size served is the batched IFMA rows' (53090 bits, L =
//   1022), picked only up to the largest measured. So no lane
//   overflows, and the carry that the first normalising pass hands up is
//   below 2^12. A squaring's columns before the reduction are a*a's exact
//   column sums in another order (lo and hi of a_i a_k and of a_k a_i are
//   equal): 2C + D with C, the cross sums, at most (L - 1) halves below
//   2^52, so 2C < 2^64 and the doubling loses no bit, and D one half.
// - q_i * m_0 = q_i * 2^52 - q_i, so column i plus the low half of that is
//   a multiple of 2^52, (t + 2^52 - q_i) / 2^52 for q_i > 0 and t / 2^52
//   for q_i = 0: (t + 2^52 - 1) >> 52 either way. The lane shifted out
//   carries nothing but that carry.
// - After the first pass a lane is below 2^52 + 2^12, so it carries at most
//   1; a lane of exactly 2^52 - 1 carries only what it receives. The lanes
//   that receive a carry are ((G << 1) + P) ^ P for G the lanes that carry,
//   P those of 2^52 - 1 (disjoint: a lane that carries is below 2^12 after
//   its own 52 bits are kept).
// - R >= 4m: for a, b below 2m, out = (ab + Qm)/R < 4m^2/R + m <= 2m < R,
//   so out has L canonical digits, the lanes above L end zero, and values
//   stay below 2m throughout. Each value is congruent to its Montgomery
//   form modulo m, so modulo n; compared (by GMP) only after reduction
//   modulo n, against R mod n and n - (R mod n).
// Never built with fast-math (nothing here is floating point, but none of
// that flag's licences is wanted).
#include "prime/crossovers.h"
#include "prime/digits.h"
#include "prime/first_round.h"
#include "prime/ifma_montgomery.h"
#include "prime/miller_rabin.h"

#include "prime/variant_target.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

// GCC 12's 512-bit shifts and permutes pass an "undefined" vector that it
// then reports as uninitialised once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The loops over a number's vectors unrolled whole, up to FIXED_VECTORS, so
// that the accumulator lives in registers (GCC stops at 16 unasked).
#define UNROLLED _Pragma("GCC unroll 24")

#include "prime/first_round_rows.h"

namespace {

using namespace first_round_rows;

// The largest n served, in bits: the batched IFMA rows' largest, whose
// bound is this row's too.
constexpr size_t LARGEST = IFMA_LARGEST_BITS;
// Sizes of up to this many vectors get a kernel of their own, its
// accumulator in registers; larger ones go by blocks of rows.
constexpr size_t FIXED_VECTORS = 20;
// Up to this many vectors b and m stay in registers too.
constexpr size_t HELD_VECTORS = 16;
constexpr size_t MAX_VECTORS =
    (LARGEST + RADIX_BITS + 2 + RADIX_BITS * LANES - 1) / (RADIX_BITS * LANES);
constexpr size_t MAX_DIGITS = (LARGEST + RADIX_BITS + 2 + RADIX_BITS - 1) / RADIX_BITS;
// A column's sum, (4L + 1) * 2^52 + 4L + 2^52, below 2^64 for every L the
// vectors hold.
static_assert(4 * MAX_DIGITS + 2 < (size_t{1} << (64 - RADIX_BITS)), "a column stays within 64 bits");
// A squaring's cross sums, at most L - 1 halves below 2^52, doubled, and a
// square's half: below 2^64 before and after the doubling.
static_assert(2 * (MAX_DIGITS - 1) + 1 < (size_t{1} << (64 - RADIX_BITS)), "doubled cross sums stay within 64 bits");

// The per-thread work record, grown to the largest modulus seen and kept:
// m's digits and its shifted copies, the odd powers, the running value,
// its partner and 1, a factor's copies and the product's columns.
struct Scratch {
    size_t digits = 0;
    size_t vectors = 0;
    std::vector<Octet> m, m_copies, table, x, y, one, copies, columns;
    mpz_t multiple, unit, minus_unit, value;
    Scratch()
    {
        mpz_init(multiple);
        mpz_init(unit);
        mpz_init(minus_unit);
        mpz_init(value);
    }
    ~Scratch()
    {
        mpz_clear(multiple);
        mpz_clear(unit);
        mpz_clear(minus_unit);
        mpz_clear(value);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

thread_local Scratch scratch;

// out = a*b/R modulo m, below 2m for a, b below 2m; out may be a or b; V
// vectors. With COLUMNS, a holds the 2L columns of a product (2V + 1
// vectors) and b is unused: out = those columns / R, the scan taking only
// the q_i * m rows and each column as it enters the accumulator's top.
template <size_t V, bool COLUMNS>
VARIANT_TARGET void multiply(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m, size_t digits)
{
    const __m512i zero = _mm512_setzero_si512();
    __m512i acc[V];
    constexpr bool HELD = V <= HELD_VECTORS;
    __m512i bv[HELD ? V : 1], mv[HELD ? V : 1];
    UNROLLED
    for (size_t j = 0; j < V; ++j) {
        if (HELD) {
            if (!COLUMNS)
                bv[j] = _mm512_load_si512(b + LANES * j);
            mv[j] = _mm512_load_si512(m + LANES * j);
        }
    }
// b and m in registers where they fit beside the accumulator, else read
// from memory by each instruction.
#define B_AT(j) (HELD ? bv[HELD ? (j) : 0] : _mm512_load_si512(b + LANES * (j)))
#define M_AT(j) (HELD ? mv[HELD ? (j) : 0] : _mm512_load_si512(m + LANES * (j)))
    const __m512i lane_1 = _mm512_set1_epi64(1);
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(MASK));
    __m512i ai = COLUMNS ? zero : _mm512_set1_epi64(static_cast<long long>(a[0]));
    UNROLLED
    for (size_t j = 0; j < V; ++j)
        acc[j] = COLUMNS ? _mm512_load_si512(a + LANES * j) : _mm512_madd52lo_epu64(zero, ai, B_AT(j));
    // t: column i in every lane, what q_i is the low 52 bits of.
    __m512i t = _mm512_permutexvar_epi64(zero, acc[0]);
    for (size_t i = 0; i < digits; ++i) {
        const __m512i next =
            !COLUMNS && i + 1 < digits ? _mm512_set1_epi64(static_cast<long long>(a[i + 1])) : zero;
        // The chain from t to the next t is one multiplication, one
        // permutation and one addition: the low halves of q * m, then lane
        // 1 of acc[0]; the rest (a_i's high halves, q's, column i's carry,
        // the next digit's low halves) waits in side, added after the
        // shift, one vector at a time.
        acc[0] = _mm512_madd52lo_epu64(acc[0], t, M_AT(0));
        const __m512i lane_1_of_0 = _mm512_permutexvar_epi64(lane_1, acc[0]);
        __m512i t_next = zero;
        UNROLLED
        for (size_t j = 0; j < V; ++j) {
            // Above the top vector: nothing, or the column entering it.
            __m512i above = COLUMNS ? _mm512_set1_epi64(static_cast<long long>(a[i + LANES * V])) : zero;
            if (j + 1 < V)
                above = acc[j + 1] = _mm512_madd52lo_epu64(acc[j + 1], t, M_AT(j + 1));
            __m512i side = COLUMNS ? _mm512_madd52hi_epu64(zero, t, M_AT(j))
                                   : _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(
                                                               _mm512_madd52lo_epu64(zero, next, B_AT(j)), ai, B_AT(j)),
                                                           t, M_AT(j));
            if (j == 0) {
                // Column i's carry: (t + lo(q m_0)) / 2^52 = (t + 2^52 - 1) >> 52.
                side = _mm512_add_epi64(side, _mm512_maskz_srli_epi64(1, _mm512_add_epi64(t, mask), RADIX_BITS));
                t_next = _mm512_add_epi64(lane_1_of_0, _mm512_permutexvar_epi64(zero, side));
            }
            acc[j] = _mm512_add_epi64(_mm512_alignr_epi64(above, acc[j], 1), side);
        }
        t = t_next;
        ai = next;
    }
    normalise(out, acc, V);
}

#undef B_AT
#undef M_AT

using Multiply = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, size_t);

// KERNELS[v - 1] for v vectors up to FIXED_VECTORS, REDUCERS[v - 1] their
// reductions of columns.
template <bool COLUMNS, size_t... V>
constexpr std::array<Multiply, sizeof...(V)> kernels(std::index_sequence<V...>)
{
    return {multiply<V + 1, COLUMNS>...};
}
constexpr std::array<Multiply, FIXED_VECTORS> KERNELS = kernels<false>(std::make_index_sequence<FIXED_VECTORS>());
constexpr std::array<Multiply, FIXED_VECTORS> REDUCERS = kernels<true>(std::make_index_sequence<FIXED_VECTORS>());

// The columns / R into out: the scan up to FIXED_VECTORS, blocks of rows
// above.
void reduce(Scratch& w, uint64_t* out)
{
    const size_t v = w.vectors;
    if (v <= FIXED_VECTORS)
        REDUCERS[v - 1](out, w.columns.data()->v, nullptr, w.m.data()->v, w.digits);
    else
        reduce_rows<MAX_VECTORS>(out, w.columns.data(), w.m_copies.data(), w.m.data()->v, v, w.digits);
}

// out = a*b/R modulo m; out may be a or b.
void multiply_by(Scratch& w, uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    const size_t v = w.vectors;
    if (v <= FIXED_VECTORS) {
        KERNELS[v - 1](out, a, b, w.m.data()->v, w.digits);
        return;
    }
    shift_copies(w.copies.data(), reinterpret_cast<const Octet*>(b), v);
    std::fill(w.columns.begin(), w.columns.begin() + 2 * v + 1, Octet{});
    product_rows(w.columns.data(), a, w.copies.data(), v, w.digits, false);
    reduce(w, out);
}

// x = x*x/R modulo m: the cross products once, doubled, the squares, then
// the reduction.
void square(Scratch& w, uint64_t* x)
{
    const size_t v = w.vectors;
    shift_copies(w.copies.data(), reinterpret_cast<const Octet*>(x), v);
    std::fill(w.columns.begin(), w.columns.begin() + 2 * v + 1, Octet{});
    product_rows(w.columns.data(), x, w.copies.data(), v, w.digits, true);
    double_and_add_squares(w.columns.data(), reinterpret_cast<const Octet*>(x), v);
    reduce(w, x);
}

// Writes x (0 <= x < 2^(52 * 8 * vectors)) into out, 52 bits to a digit.
void to_digits(const mpz_t x, size_t vectors, Octet* out)
{
    uint64_t* digits = out->v;
    const size_t size = mpz_size(x);
    const mp_limb_t* limbs = mpz_limbs_read(x);
    for (size_t j = 0; j < LANES * vectors; ++j)
        digits[j] = limb_digit(limbs, size, j, RADIX_BITS);
}

void from_digits(mpz_t x, size_t digit_count, const Octet* in)
{
    set_from_digits(x, in->v, digit_count, 1, RADIX_BITS);
}

// m, its copies, R mod n and n - (R mod n) for n; the buffers grown, never
// shrunk.
void prepare(Scratch& w, const mpz_t n, size_t table_size)
{
    // -1/n mod 2^52 by Newton's iteration, each step doubling the correct
    // bits from 3 (n * n = 1 mod 8 for odd n).
    const uint64_t n0 = mpz_getlimbn(n, 0);
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - n0 * inverse;
    mpz_mul_ui(w.multiple, n, (0 - inverse) & MASK);
    w.digits = (mpz_sizeinbase(w.multiple, 2) + 2 + RADIX_BITS - 1) / RADIX_BITS;
    w.vectors = (w.digits + LANES - 1) / LANES;
    if (w.vectors > MAX_VECTORS)  // n above LARGEST bits: outside the row
        std::abort();
    const size_t v = w.vectors;
    for (std::vector<Octet>* buffer : {&w.m, &w.x, &w.y, &w.one})
        if (buffer->size() < v)
            buffer->resize(v);
    for (std::vector<Octet>* buffer : {&w.m_copies, &w.copies})
        if (buffer->size() < SHIFTS * (v + 1))
            buffer->resize(SHIFTS * (v + 1));
    if (w.columns.size() < 2 * v + 1)
        w.columns.resize(2 * v + 1);
    std::fill(w.one.begin(), w.one.begin() + v, Octet{});
    w.one[0].v[0] = 1;
    if (w.table.size() < table_size * v)
        w.table.resize(table_size * v);
    to_digits(w.multiple, v, w.m.data());
    shift_copies(w.m_copies.data(), w.m.data(), v);
    mpz_set_ui(w.unit, 0);
    mpz_setbit(w.unit, RADIX_BITS * w.digits);
    mpz_tdiv_r(w.unit, w.unit, n);
    mpz_sub(w.minus_unit, n, w.unit);
}

// x congruent to R, to -R modulo n (1, -1 out of Montgomery form), or neither.
int sign_of(Scratch& w, const Octet* x, const mpz_t n)
{
    from_digits(w.value, w.digits, x);
    mpz_tdiv_r(w.value, w.value, n);
    if (mpz_cmp(w.value, w.unit) == 0)
        return 1;
    if (mpz_cmp(w.value, w.minus_unit) == 0)
        return -1;
    return 0;
}

// ctx.x = the value of x, out of Montgomery form and below n, as
// strong_probable_prime leaves it.
void leave(Scratch& w, mpz_t out, const mpz_t n)
{
    multiply_by(w, w.y.data()->v, w.x.data()->v, w.one.data()->v);
    from_digits(out, w.digits, w.y.data());
    mpz_tdiv_r(out, out, n);
}

bool first_round_ifma(MillerRabin& ctx, const mpz_t n)
{
    Scratch& w = scratch;
    // The batched rounds' record holds the schedule; they rebuild it.
    auto& k = ctx.powm;
    build_schedule(k, ctx.d);
    prepare(w, n, k.table_size);
    const size_t v = w.vectors;
    const size_t digits = w.digits;
    const auto power = [&](size_t j) { return w.table[j * v].v; };
    // The base in Montgomery form, then its odd powers.
    mpz_mul_2exp(ctx.x, ctx.x, RADIX_BITS * digits);
    mpz_tdiv_r(ctx.x, ctx.x, w.multiple);
    to_digits(ctx.x, v, &w.table[0]);
    uint64_t* x = w.x.data()->v;
    uint64_t* y = w.y.data()->v;
    if (k.table_size > 1) {
        std::copy(power(0), power(0) + LANES * v, y);
        square(w, y);
        for (size_t j = 1; j < k.table_size; ++j)
            multiply_by(w, power(j), power(j - 1), y);
    }
    std::copy(power(k.first), power(k.first) + LANES * v, x);
    for (const WindowStep& step : k.schedule) {
        for (uint32_t i = 0; i < step.squarings; ++i)
            square(w, x);
        if (step.index != UINT32_MAX)
            multiply_by(w, x, x, power(step.index));
    }
    const Octet* value = w.x.data();
    bool passes = sign_of(w, value, n) != 0;
    for (uint32_t i = 1; i < ctx.s && !passes; ++i) {
        square(w, x);
        const int sign = sign_of(w, value, n);
        if (sign > 0)
            break;
        passes = sign < 0;
    }
    leave(w, ctx.x, n);
    return passes;
}

// The row's Montgomery product for the tests: out = a*b/R, or a*a/R by the
// squaring, with m and R as the round prepares them for n.
void first_round_ifma_product(mpz_t out, const mpz_t a, const mpz_t b, const mpz_t n, bool squaring)
{
    Scratch& w = scratch;
    prepare(w, n, 1);
    const size_t v = w.vectors;
    to_digits(a, v, w.x.data());
    to_digits(b, v, w.y.data());
    if (squaring)
        square(w, w.x.data()->v);
    else
        multiply_by(w, w.x.data()->v, w.x.data()->v, w.y.data()->v);
    from_digits(out, LANES * v, w.x.data());
}

}  // namespace

extern const FirstRoundVariant FIRST_ROUND_IFMA = {"ifma",
                                                   CPU_TARGET,
                                                   FIRST_ROUND_IFMA_SIZES.min_bits,
                                                   std::min(FIRST_ROUND_IFMA_SIZES.max_bits, LARGEST),
                                                   LARGEST,
                                                   first_round_ifma,
                                                   {first_round_ifma_product}};
