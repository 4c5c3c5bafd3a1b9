// The vector exponentiation: four numbers, one to each 64-bit lane, in L
// digits of r bits each (radix 2^r), multiplied by Montgomery's method with
// R = 2^(rL) in product-scanning order: column k of a*b + q*n is summed in
// one 64-bit accumulator per lane by vpmuludq (32 x 32 -> 64 bits), the
// carry of column k-1 added in, and only then split into its digit (or,
// for the low L columns, the quotient digit q_k) and the carry onward. So
// there is one carry step per column, none per product.
//
// Why it is exact:
// - Every digit fed to vpmuludq is below 2^32: digits are canonical, below
//   2^r, and a doubled digit of a squaring below 2^(r+1), with r <= 28.
// - A column holds at most 2L products of digits below 2^r (a squaring's
//   doubled products count twice, so the same bound holds), each at most
//   (2^r-1)^2, plus the carry, which is the previous column over 2^r. With
//   L <= 2^(63-2r) the sum stays below 2L * 2^(2r) <= 2^64: r = 28 serves up
//   to 128 digits (3582 bits), 27 up to 512, 26 up to 2048.
// - R >= 4n (rL >= bits of n + 2): for inputs below 2n the result
//   (ab + qn)/R is below 4n^2/R + n <= 2n. Values stay below 2n throughout
//   with canonical digits (a value below 2n < R has its top digit below
//   2^r); they are reduced below n only where they are compared or returned.
// - q_k = t * (-1/n) mod 2^r needs only the low 32 bits of t, which is what
//   vpmuludq reads.
//
// The exponent's window schedule (sliding windows over odd powers) depends on
// the exponent alone, so every lane runs the same instructions. Never built
// with fast-math (nothing here is floating point, but the flag's other
// licences are not wanted either).
#include "prime/vector_powm.h"

#include <cstdlib>

#ifdef __FAST_MATH__
#error "build the vector exponentiation without -ffast-math"
#endif

VectorPowm::VectorPowm()
{
    mpz_init(modulus);
    mpz_init(scratch);
    for (mpz_t& b : base)
        mpz_init(b);
}

VectorPowm::~VectorPowm()
{
    mpz_clear(modulus);
    mpz_clear(scratch);
    for (mpz_t& b : base)
        mpz_clear(b);
}

#if PRIMESEARCH_HAVE_AVX2

#include <immintrin.h>

#include <algorithm>

#define POWM_TARGET __attribute__((target("avx2")))

namespace {

constexpr uint32_t MAX_WINDOW = 6;

// The largest radix (at most 2^28) whose columns cannot overflow for a
// modulus of bits bits, and the digit count it needs.
void choose_radix(size_t bits, unsigned& radix_bits, size_t& digits)
{
    for (unsigned r = 28;; --r) {
        const size_t l = (bits + 2 + r - 1) / r;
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
    double best_cost = static_cast<double>(bits);
    for (uint32_t w = 2; w <= MAX_WINDOW; ++w) {
        const double cost = static_cast<double>(uint64_t{1} << (w - 1)) + static_cast<double>(bits) / (w + 1);
        if (cost < best_cost) {
            best = w;
            best_cost = cost;
        }
    }
    return best;
}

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

POWM_TARGET inline __m256i load(const Lanes* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

POWM_TARGET inline void store(Lanes* p, __m256i v)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

POWM_TARGET inline __m256i mul(const Lanes* a, const Lanes* b)
{
    return _mm256_mul_epu32(load(a), load(b));
}

// The sum over i in [lo, hi) of x[i] * y[k-i], two accumulators deep.
POWM_TARGET inline __m256i column(const Lanes* x, const Lanes* y, size_t k, size_t lo, size_t hi)
{
    __m256i s0 = _mm256_setzero_si256();
    __m256i s1 = _mm256_setzero_si256();
    size_t i = lo;
    for (; i + 4 <= hi; i += 4) {
        s0 = _mm256_add_epi64(s0, mul(&x[i], &y[k - i]));
        s1 = _mm256_add_epi64(s1, mul(&x[i + 1], &y[k - i - 1]));
        s0 = _mm256_add_epi64(s0, mul(&x[i + 2], &y[k - i - 2]));
        s1 = _mm256_add_epi64(s1, mul(&x[i + 3], &y[k - i - 3]));
    }
    for (; i < hi; ++i)
        s0 = _mm256_add_epi64(s0, mul(&x[i], &y[k - i]));
    return _mm256_add_epi64(s0, s1);
}

// The a*b part of column c: with SQUARE, b holds the doubled digits of a
// and each cross product is taken once, the square of the middle digit apart.
template <bool SQUARE>
POWM_TARGET inline __m256i products(const Lanes* a, const Lanes* b, size_t l, size_t c)
{
    const size_t lo = c < l ? 0 : c - l + 1;
    if (!SQUARE)
        return column(a, b, c, lo, c < l ? c + 1 : l);
    __m256i t = column(b, a, c, lo, (c + 1) / 2);
    if (c % 2 == 0)
        t = _mm256_add_epi64(t, mul(&a[c / 2], &a[c / 2]));
    return t;
}

// out = a*b/R mod n (SQUARE: a*a/R, b the doubled digits of a), below 2n:
// the a*b part of each column, then q*n and the carries; out is neither a
// nor b.
template <bool SQUARE>
POWM_TARGET void montgomery(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    const size_t l = k.digits;
    const Lanes* n = k.n.data();
    Lanes* q = k.q.data();
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>((uint64_t{1} << k.radix_bits) - 1));
    const __m256i inverse = _mm256_set1_epi64x(static_cast<long long>(k.n_inverse));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k.radix_bits));
    __m256i carry = _mm256_setzero_si256();
    for (size_t c = 0; c < l; ++c) {
        __m256i t = _mm256_add_epi64(_mm256_add_epi64(carry, products<SQUARE>(a, b, l, c)), column(q, n, c, 0, c));
        const __m256i qc = _mm256_and_si256(_mm256_mul_epu32(t, inverse), mask);
        store(&q[c], qc);
        t = _mm256_add_epi64(t, _mm256_mul_epu32(qc, load(&n[0])));
        carry = _mm256_srl_epi64(t, shift);
    }
    for (size_t c = l; c < 2 * l - 1; ++c) {
        const __m256i t = _mm256_add_epi64(_mm256_add_epi64(carry, products<SQUARE>(a, b, l, c)),
                                           column(q, n, c, c - l + 1, l));
        store(&out[c - l], _mm256_and_si256(t, mask));
        carry = _mm256_srl_epi64(t, shift);
    }
    store(&out[l - 1], carry);
}

POWM_TARGET void multiply(VectorPowm& k, Lanes* out, const Lanes* a, const Lanes* b)
{
    montgomery<false>(k, out, a, b);
}

POWM_TARGET void square(VectorPowm& k, Lanes* out, const Lanes* a)
{
    Lanes* twice = k.twice.data();
    for (size_t j = 0; j < k.digits; ++j)
        store(&twice[j], _mm256_add_epi64(load(&a[j]), load(&a[j])));
    montgomery<true>(k, out, a, twice);
}

// k.acc = k.acc^e (Montgomery form in and out), by the schedule.
POWM_TARGET void power(VectorPowm& k)
{
    const size_t l = k.digits;
    Lanes* table = k.table.data();
    Lanes* acc = k.acc.data();
    Lanes* other = k.product.data();
    std::copy(acc, acc + l, table);
    if (k.table_size > 1) {
        square(k, other, acc);
        for (size_t j = 1; j < k.table_size; ++j)
            multiply(k, &table[j * l], &table[(j - 1) * l], other);
    }
    std::copy(&table[k.first * l], &table[(k.first + 1) * l], acc);
    for (const WindowStep& step : k.schedule) {
        for (uint32_t i = 0; i < step.squarings; ++i) {
            square(k, other, acc);
            std::swap(acc, other);
        }
        if (step.index != UINT32_MAX) {
            multiply(k, other, acc, &table[step.index * l]);
            std::swap(acc, other);
        }
    }
    if (acc != k.acc.data())
        std::copy(acc, acc + l, k.acc.data());
}

// Whether lane of x (below 2n) is congruent to lane of target (canonical).
bool lane_equals(const VectorPowm& k, const Lanes* x, const Lanes* target, size_t lane)
{
    const size_t l = k.digits;
    if (std::equal(x, x + l, target, [&](const Lanes& a, const Lanes& b) { return a.v[lane] == b.v[lane]; }))
        return true;
    // x may be target + n: x - n, digit by digit with its borrow, against target.
    const uint64_t mask = (uint64_t{1} << k.radix_bits) - 1;
    uint64_t borrow = 0;
    for (size_t j = 0; j < l; ++j) {
        const uint64_t d = x[j].v[lane] - k.n[j].v[lane] - borrow;
        borrow = d >> 63;
        if ((d & mask) != target[j].v[lane])
            return false;
    }
    return borrow == 0;
}

// Lane of x (below 2n) reduced below n, as an integer.
void lane_value(VectorPowm& k, mpz_t out, const Lanes* x, size_t lane)
{
    from_digits(out, k.radix_bits, k.digits, x, lane);
    if (mpz_cmp(out, k.modulus) >= 0)
        mpz_sub(out, out, k.modulus);
}

// Each base in Montgomery form, base * R mod n, into k.acc.
void load_bases(VectorPowm& k, size_t count)
{
    const size_t l = k.digits;
    for (size_t lane = 0; lane < POWM_LANES; ++lane) {
        if (lane < count) {
            mpz_mul_2exp(k.scratch, k.base[lane], k.radix_bits * l);
            mpz_tdiv_r(k.scratch, k.scratch, k.modulus);
            to_digits(k.scratch, k.radix_bits, l, k.acc.data(), lane);
        } else {
            for (size_t j = 0; j < l; ++j)
                k.acc[j].v[lane] = k.acc[j].v[0];
        }
    }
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

void vector_powm_prepare(VectorPowm& k, const mpz_t n, const mpz_t e, uint32_t s)
{
    mpz_set(k.modulus, n);
    k.s = s;
    choose_radix(mpz_sizeinbase(n, 2), k.radix_bits, k.digits);
    const size_t l = k.digits;
    build_schedule(k, e);
    for (std::vector<Lanes>* v : {&k.n, &k.one, &k.minus_one, &k.acc, &k.product, &k.q, &k.twice})
        if (v->size() < l)
            v->resize(l);
    if (k.table.size() < k.table_size * l)
        k.table.resize(k.table_size * l);
    // -1/n mod 2^r by Newton's iteration: each step doubles the correct
    // bits, from 3 (n * n = 1 mod 8 for odd n).
    const uint64_t n0 = mpz_getlimbn(n, 0);
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - n0 * inverse;
    k.n_inverse = (0 - inverse) & ((uint64_t{1} << k.radix_bits) - 1);
    mpz_set_ui(k.scratch, 0);
    mpz_setbit(k.scratch, k.radix_bits * l);
    mpz_tdiv_r(k.scratch, k.scratch, n);
    for (size_t lane = 0; lane < POWM_LANES; ++lane) {
        to_digits(n, k.radix_bits, l, k.n.data(), lane);
        to_digits(k.scratch, k.radix_bits, l, k.one.data(), lane);
    }
    mpz_sub(k.scratch, n, k.scratch);
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        to_digits(k.scratch, k.radix_bits, l, k.minus_one.data(), lane);
}

void vector_powm(VectorPowm& k, mpz_t* result)
{
    load_bases(k, POWM_LANES);
    power(k);
    // Out of Montgomery form: one more multiplication, by 1.
    Lanes* unit = k.product.data();
    std::fill(unit, unit + k.digits, Lanes{});
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        unit[0].v[lane] = 1;
    multiply(k, k.twice.data(), k.acc.data(), unit);
    for (size_t lane = 0; lane < POWM_LANES; ++lane)
        lane_value(k, result[lane], k.twice.data(), lane);
}

void vector_rounds(VectorPowm& k, size_t count, bool* passes)
{
    load_bases(k, count);
    power(k);
    const Lanes* x = k.acc.data();
    bool decided[POWM_LANES] = {};
    size_t open = 0;
    for (size_t lane = 0; lane < count; ++lane) {
        passes[lane] = lane_equals(k, x, k.one.data(), lane) || lane_equals(k, x, k.minus_one.data(), lane);
        decided[lane] = passes[lane];
        open += !decided[lane];
    }
    for (uint32_t i = 1; i < k.s && open > 0; ++i) {
        square(k, k.product.data(), k.acc.data());
        std::copy(k.product.begin(), k.product.begin() + static_cast<long>(k.digits), k.acc.begin());
        for (size_t lane = 0; lane < count; ++lane) {
            if (decided[lane])
                continue;
            if (lane_equals(k, x, k.one.data(), lane)) {
                decided[lane] = true;  // passes stays false
            } else if (lane_equals(k, x, k.minus_one.data(), lane)) {
                decided[lane] = true;
                passes[lane] = true;
            }
            open -= decided[lane];
        }
    }
}

#else

bool cpu_runs_vector_powm()
{
    return false;
}

// Never called: the dispatch and the tests ask cpu_runs_vector_powm() first.
void vector_powm_prepare(VectorPowm&, const mpz_t, const mpz_t, uint32_t)
{
    std::abort();
}

void vector_powm(VectorPowm&, mpz_t*)
{
    std::abort();
}

void vector_rounds(VectorPowm&, size_t, bool*)
{
    std::abort();
}

#endif
