// The vector exponentiation: four numbers, one to each 64-bit lane, in L
// digits of r bits each (radix 2^r), multiplied by Montgomery's method with
// R = 2^(rL) modulo m = n * (-1/n mod 2^r), a multiple of n that is -1
// modulo 2^r. A quotient digit is then just the low r bits of its column
// t, and the carry (t + q * (2^r - 1)) / 2^r is (t >> r) + q: no
// multiplication lies on the chain that runs from column to column. What
// holds modulo m holds modulo n; values are reduced modulo n (by GMP) only
// where they are compared or returned.
//
// Product-scanning order: column k of a*b + q*m is summed in one 64-bit
// accumulator per lane by vpmuludq (32 x 32 -> 64 bits), the carry of
// column k-1 added in, and only then split into its digit (or, for the low
// L columns, the quotient digit q_k) and the carry onward. So there is one
// carry step per column, none per product. Columns are summed four at a
// time, so that each digit loaded serves four products.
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
// - R >= 4m (rL >= bits of m + 2): for inputs below 2m the result
//   (ab + qm)/R is below 4m^2/R + m <= 2m. Values stay below 2m throughout
//   with canonical digits (a value below 2m < R has its top digit below
//   2^r).
//
// The exponent's window schedule (sliding windows over odd powers) depends on
// the exponent alone, so every lane runs the same instructions. Never built
// with fast-math (nothing here is floating point, but none of that flag's
// licences is wanted).
#include "prime/vector_powm.h"

#include "prime/ifma_powm.h"

#include <algorithm>
#include <cstdlib>

#ifdef __FAST_MATH__
#error "build the vector exponentiation without -ffast-math"
#endif

VectorPowm::VectorPowm()
{
    mpz_init(modulus);
    mpz_init(multiple);
    mpz_init(unit);
    mpz_init(minus_unit);
    mpz_init(scratch);
    for (mpz_t& b : base)
        mpz_init(b);
}

VectorPowm::~VectorPowm()
{
    mpz_clear(modulus);
    mpz_clear(multiple);
    mpz_clear(unit);
    mpz_clear(minus_unit);
    mpz_clear(scratch);
    for (mpz_t& b : base)
        mpz_clear(b);
}

namespace {

constexpr uint32_t MAX_WINDOW = 6;
constexpr size_t GUARD = POWM_GUARD;

// The largest radix (at most 2^28) whose columns cannot overflow for a
// modulus n of bits bits, and the digit count that m, of up to bits + r
// bits, needs.
void avx2_radix(size_t bits, unsigned& radix_bits, size_t& digits)
{
    for (unsigned r = 28;; --r) {
        const size_t l = (bits + r + 2 + r - 1) / r;
        if (l <= (size_t{1} << (63 - 2 * r))) {
            radix_bits = r;
            digits = l;
            return;
        }
    }
}

// Sliding windows over odd powers: the window w minimises the table's
// 2^(w-1) - 1 multiplications plus about one per w+1 exponent bits.
uint32_t window_bits(size_t bits)
{
    uint32_t best = 1;
    size_t best_cost = bits;
    for (uint32_t w = 2; w <= MAX_WINDOW; ++w) {
        const size_t cost = (size_t{1} << (w - 1)) + bits / (w + 1);
        if (cost < best_cost) {
            best = w;
            best_cost = cost;
        }
    }
    return best;
}

}  // namespace

void build_schedule(VectorPowm& k, const mpz_t e)
{
    const size_t bits = mpz_sizeinbase(e, 2);
    const uint32_t w = window_bits(bits);
    k.table_size = size_t{1} << (w - 1);
    k.schedule.clear();
    // A window starts at a set bit i and ends at the lowest set bit within
    // w bits of it; its value is odd.
    auto window = [&](long i, long& low) {
        low = std::max(i - static_cast<long>(w) + 1, 0L);
        while (!mpz_tstbit(e, static_cast<mp_bitcnt_t>(low)))
            ++low;
        uint32_t value = 0;
        for (long b = i; b >= low; --b)
            value = 2 * value + static_cast<uint32_t>(mpz_tstbit(e, static_cast<mp_bitcnt_t>(b)));
        return value;
    };
    long low;
    long i = static_cast<long>(bits) - 1;
    k.first = window(i, low) / 2;
    i = low - 1;
    uint32_t squarings = 0;
    while (i >= 0) {
        if (!mpz_tstbit(e, static_cast<mp_bitcnt_t>(i))) {
            ++squarings;
            --i;
            continue;
        }
        const uint32_t value = window(i, low);
        k.schedule.push_back({squarings + static_cast<uint32_t>(i - low + 1), value / 2});
        squarings = 0;
        i = low - 1;
    }
    // e is odd in every use here, but an even one ends in bare squarings.
    if (squarings > 0)
        k.schedule.push_back({squarings, UINT32_MAX});
}

namespace {

// Writes x (0 <= x < 2^(rL)) into lane of out, L digits of r bits.
void to_digits(const mpz_t x, unsigned r, size_t digits, Lanes* out, size_t lane)
{
    const size_t size = mpz_size(x);
    const mp_limb_t* limbs = mpz_limbs_read(x);
    const uint64_t mask = (uint64_t{1} << r) - 1;
    for (size_t j = 0; j < digits; ++j) {
        const size_t bit = j * r;
        const size_t limb = bit / 64;
        const unsigned shift = bit % 64;
        uint64_t v = limb < size ? limbs[limb] >> shift : 0;
        if (shift + r > 64 && limb + 1 < size)
            v |= limbs[limb + 1] << (64 - shift);
        out[j].v[lane] = v & mask;
    }
}

void from_digits(mpz_t x, unsigned r, size_t digits, const Lanes* in, size_t lane)
{
    const size_t count = (digits * r + 63) / 64;
    mp_limb_t* limbs = mpz_limbs_write(x, static_cast<mp_size_t>(count));
    std::fill(limbs, limbs + count, mp_limb_t{0});
    for (size_t j = 0; j < digits; ++j) {
        const size_t bit = j * r;
        const uint64_t v = in[j].v[lane];
        limbs[bit / 64] |= v << (bit % 64);
        if (bit % 64 + r > 64)
            limbs[bit / 64 + 1] |= v >> (64 - bit % 64);
    }
    mpz_limbs_finish(x, static_cast<mp_size_t>(count));
}

// The digits of a number held in v, which holds slots of L digits, each
// between GUARD zero digits.
Lanes* number(std::vector<Lanes>& v, size_t l, size_t slot = 0)
{
    return v.data() + slot * (l + 2 * GUARD) + GUARD;
}

// acc = acc^e (Montgomery form modulo m in and out), by the schedule.
void power(VectorPowm& k)
{
    const size_t l = k.digits;
    Lanes* acc = number(k.acc, l);
    Lanes* other = number(k.product, l);
    Lanes* start = acc;
    std::copy(acc, acc + l, number(k.table, l, 0));
    if (k.table_size > 1) {
        k.square(k, other, acc);
        for (size_t j = 1; j < k.table_size; ++j)
            k.multiply(k, number(k.table, l, j), number(k.table, l, j - 1), other);
    }
    const Lanes* first = number(k.table, l, k.first);
    std::copy(first, first + l, acc);
    for (const WindowStep& step : k.schedule) {
        for (uint32_t i = 0; i < step.squarings; ++i) {
            k.square(k, other, acc);
            std::swap(acc, other);
        }
        if (step.index != UINT32_MAX) {
            k.multiply(k, other, acc, number(k.table, l, step.index));
            std::swap(acc, other);
        }
    }
    if (acc != start)
        std::copy(acc, acc + l, start);
}

// Lane of x reduced below n, as an integer.
void lane_value(VectorPowm& k, mpz_t out, const Lanes* x, size_t lane)
{
    from_digits(out, k.radix_bits, k.digits, x, lane);
    mpz_tdiv_r(out, out, k.modulus);
}

// Whether lane of x is congruent modulo n to target (below n).
bool lane_equals(VectorPowm& k, const Lanes* x, const mpz_t target, size_t lane)
{
    lane_value(k, k.scratch, x, lane);
    return mpz_cmp(k.scratch, target) == 0;
}

// Each base in Montgomery form, base * R mod m, into k.acc.
void load_bases(VectorPowm& k, size_t count)
{
    const size_t l = k.digits;
    for (size_t lane = 0; lane < POWM_LANES; ++lane) {
        if (lane < count) {
            mpz_mul_2exp(k.scratch, k.base[lane], k.radix_bits * l);
            mpz_tdiv_r(k.scratch, k.scratch, k.multiple);
            to_digits(k.scratch, k.radix_bits, l, number(k.acc, l), lane);
        } else {
            Lanes* acc = number(k.acc, l);
            for (size_t j = 0; j < l; ++j)
                acc[j].v[lane] = acc[j].v[0];
        }
    }
}

}  // namespace

#if PRIMESEARCH_HAVE_AVX2

#include <immintrin.h>

#define POWM_TARGET __attribute__((target("avx2")))

namespace {

POWM_TARGET inline __m256i load(const Lanes* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

POWM_TARGET inline void store(Lanes* p, __m256i v)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

POWM_TARGET inline __m256i madd(__m256i t, __m256i x, __m256i y)
{
    return _mm256_add_epi64(t, _mm256_mul_epu32(x, y));
}

// Holds the four sums in registers as they stand: without it the compiler
// regroups the additions into trees that need more registers than there are.
#define POWM_KEEP(a, b, c, d) __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d))

// t[j] += the sum over i in [lo, hi) of x[i] * y[c+j-i], for the four
// columns c..c+3 at once: each x[i] and each y digit is loaded once and
// serves four products, the four y digits of a step sliding down by one.
POWM_TARGET inline void block(__m256i* t, const Lanes* x, const Lanes* y, size_t c, size_t lo, size_t hi)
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
POWM_TARGET void montgomery(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    const size_t l = k.digits;
    const Lanes* m = k.m.data() + GUARD;
    Lanes* q = k.q.data() + GUARD;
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

POWM_TARGET void avx2_multiply(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    montgomery<false>(k, out, a, b);
}

POWM_TARGET void avx2_square(VectorPowm& k, Lanes* out, const Lanes* a)
{
    Lanes* twice = k.twice.data() + GUARD;
    for (size_t j = 0; j < k.digits; ++j)
        store(&twice[j], _mm256_add_epi64(load(&a[j]), load(&a[j])));
    montgomery<true>(k, out, a, twice);
}
}  // namespace

bool cpu_runs_vector_powm()
{
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return runs;
}

#else

bool cpu_runs_vector_powm()
{
    return false;
}

namespace {

// Never called: the dispatch and the tests ask cpu_runs_vector_powm() first.
void avx2_multiply(VectorPowm&, Lanes*, const Lanes*, const Lanes*)
{
    std::abort();
}

void avx2_square(VectorPowm&, Lanes*, const Lanes*)
{
    std::abort();
}

}  // namespace

#endif

bool cpu_runs_powm_kernel(PowmKernel kernel)
{
    return kernel == PowmKernel::IFMA ? cpu_runs_ifma_powm() : cpu_runs_vector_powm();
}

const char* powm_kernel_name(PowmKernel kernel)
{
    return kernel == PowmKernel::IFMA ? "IFMA" : "AVX2";
}

void vector_powm_prepare(VectorPowm& k, const mpz_t n, const mpz_t e, uint32_t s, PowmKernel kernel)
{
    mpz_set(k.modulus, n);
    k.s = s;
    const size_t bits = mpz_sizeinbase(n, 2);
    if (kernel == PowmKernel::IFMA) {
        // m has up to r bits more than n, and R >= 4m.
        k.radix_bits = IFMA_RADIX_BITS;
        k.digits = (bits + 2 * IFMA_RADIX_BITS + 2 - 1) / IFMA_RADIX_BITS;
        if (k.digits > IFMA_MAX_DIGITS)
            std::abort();
        k.multiply = ifma_multiply;
        k.square = ifma_square;
    } else {
        avx2_radix(bits, k.radix_bits, k.digits);
        k.multiply = avx2_multiply;
        k.square = avx2_square;
    }
    const size_t l = k.digits;
    build_schedule(k, e);
    // assign keeps the storage of a larger modulus; the guards must be zero.
    const size_t slot = l + 2 * GUARD;
    for (std::vector<Lanes>* v : {&k.m, &k.acc, &k.product, &k.q, &k.twice})
        v->assign(slot, Lanes{});
    k.columns.assign(2 * l + GUARD, Lanes{});
    k.table.assign(k.table_size * slot, Lanes{});
    // -1/n mod 2^r by Newton's iteration: each step doubles the correct
    // bits, from 3 (n * n = 1 mod 8 for odd n). The kernel works modulo
    // m = n * (-1/n mod 2^r), which is -1 modulo 2^r.
    const uint64_t n0 = mpz_getlimbn(n, 0);
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - n0 * inverse;
    mpz_mul_ui(k.multiple, n, (0 - inverse) & ((uint64_t{1} << k.radix_bits) - 1));
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        to_digits(k.multiple, k.radix_bits, l, number(k.m, l), lane);
    mpz_set_ui(k.unit, 0);
    mpz_setbit(k.unit, k.radix_bits * l);
    mpz_tdiv_r(k.unit, k.unit, n);
    mpz_sub(k.minus_unit, n, k.unit);
}

void vector_powm(VectorPowm& k, mpz_t* result)
{
    load_bases(k, POWM_LANES);
    power(k);
    // Out of Montgomery form: one more multiplication, by 1.
    const size_t l = k.digits;
    Lanes* unit = number(k.product, l);
    std::fill(unit, unit + l, Lanes{});
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        unit[0].v[lane] = 1;
    Lanes* value = number(k.twice, l);
    k.multiply(k, value, number(k.acc, l), unit);
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        lane_value(k, result[lane], value, lane);
}

void vector_rounds(VectorPowm& k, size_t count, bool* passes)
{
    load_bases(k, count);
    power(k);
    const size_t l = k.digits;
    Lanes* x = number(k.acc, l);
    Lanes* other = number(k.product, l);
    bool decided[POWM_LANES] = {};
    size_t open = 0;
    for (size_t lane = 0; lane < count; ++lane) {
        passes[lane] = lane_equals(k, x, k.unit, lane) || lane_equals(k, x, k.minus_unit, lane);
        decided[lane] = passes[lane];
        open += !decided[lane];
    }
    for (uint32_t i = 1; i < k.s && open > 0; ++i) {
        k.square(k, other, x);
        std::copy(other, other + l, x);
        for (size_t lane = 0; lane < count; ++lane) {
            if (decided[lane])
                continue;
            if (lane_equals(k, x, k.unit, lane)) {
                decided[lane] = true;  // passes stays false
            } else if (lane_equals(k, x, k.minus_unit, lane)) {
                decided[lane] = true;
                passes[lane] = true;
            }
            open -= decided[lane];
        }
    }
}
