// The batched exponentiation's shared part. Numbers are held in L digits of
// r bits each (radix 2^r) and multiplied by Montgomery's method with
// R = 2^(rL) modulo m = n * (-1/n mod 2^r), a multiple of n that is -1
// modulo 2^r. A quotient digit is then just the low r bits of its column
// t, and the carry (t + q * (2^r - 1)) / 2^r is (t >> r) + q: no
// multiplication lies on the chain that runs from column to column. What
// holds modulo m holds modulo n; values are reduced modulo n (by GMP) only
// where they are compared or returned.
//
// L is the fewest digits with R >= 4m (rL >= bits of m + 2, m having up to
// r bits more than n): for inputs below 2m a kernel's result (ab + qm)/R is
// below 4m^2/R + m <= 2m < R, so values stay below 2m throughout with
// canonical digits. The exponent's window schedule (sliding windows over
// odd powers) depends on the exponent alone, so every lane runs the same
// instructions.
#include "prime/batch_powm.h"

#include "prime/digits.h"
#include "prime/exact.h"

#include <algorithm>
#include <cstdlib>

BatchPowm::BatchPowm()
{
    mpz_init(modulus);
    mpz_init(multiple);
    mpz_init(unit);
    mpz_init(minus_unit);
    mpz_init(scratch);
    for (mpz_t& b : base)
        mpz_init(b);
}

BatchPowm::~BatchPowm()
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

void build_schedule(BatchPowm& k, const mpz_t e)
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
void to_digits(const BatchPowm& k, const mpz_t x, uint64_t* out, size_t lane)
{
    const size_t size = mpz_size(x);
    const mp_limb_t* limbs = mpz_limbs_read(x);
    for (size_t j = 0; j < k.digits; ++j)
        out[j * k.lanes + lane] = limb_digit(limbs, size, j, k.radix_bits);
}

void from_digits(const BatchPowm& k, mpz_t x, const uint64_t* in, size_t lane)
{
    set_from_digits(x, in + lane, k.digits, k.lanes, k.radix_bits);
}

// The words of one number (L digits of every lane).
size_t words_of(const BatchPowm& k)
{
    return k.digits * k.lanes;
}

// The digits of a number held in v, which holds slots of L digits, each
// between GUARD zero digits.
uint64_t* number(const BatchPowm& k, Words& v, size_t slot = 0)
{
    return v.data() + (slot * (k.digits + 2 * GUARD) + GUARD) * k.lanes;
}

// acc = acc^e (Montgomery form modulo m in and out), by the schedule.
void power(BatchPowm& k)
{
    const size_t words = words_of(k);
    const BatchKernel& kernel = *k.kernel;
    uint64_t* acc = number(k, k.acc);
    uint64_t* other = number(k, k.product);
    uint64_t* start = acc;
    std::copy(acc, acc + words, number(k, k.table, 0));
    if (k.table_size > 1) {
        kernel.square(k, other, acc);
        for (size_t j = 1; j < k.table_size; ++j)
            kernel.multiply(k, number(k, k.table, j), number(k, k.table, j - 1), other);
    }
    const uint64_t* first = number(k, k.table, k.first);
    std::copy(first, first + words, acc);
    for (const WindowStep& step : k.schedule) {
        for (uint32_t i = 0; i < step.squarings; ++i) {
            kernel.square(k, other, acc);
            std::swap(acc, other);
        }
        if (step.index != UINT32_MAX) {
            kernel.multiply(k, other, acc, number(k, k.table, step.index));
            std::swap(acc, other);
        }
    }
    if (acc != start)
        std::copy(acc, acc + words, start);
}

// Lane of x reduced below n, as an integer.
void lane_value(BatchPowm& k, mpz_t out, const uint64_t* x, size_t lane)
{
    from_digits(k, out, x, lane);
    mpz_tdiv_r(out, out, k.modulus);
}

// Whether lane of x is congruent modulo n to target (below n).
bool lane_equals(BatchPowm& k, const uint64_t* x, const mpz_t target, size_t lane)
{
    lane_value(k, k.scratch, x, lane);
    return mpz_cmp(k.scratch, target) == 0;
}

// Each base in Montgomery form, base * R mod m, into k.acc; lanes from
// count on copy lane 0.
void load_bases(BatchPowm& k, size_t count)
{
    uint64_t* acc = number(k, k.acc);
    for (size_t lane = 0; lane < k.lanes; ++lane) {
        if (lane < count) {
            mpz_mul_2exp(k.scratch, k.base[lane], k.radix_bits * k.digits);
            mpz_tdiv_r(k.scratch, k.scratch, k.multiple);
            to_digits(k, k.scratch, acc, lane);
        } else {
            for (size_t j = 0; j < k.digits; ++j)
                acc[j * k.lanes + lane] = acc[j * k.lanes];
        }
    }
}

}  // namespace

void batch_powm_prepare(BatchPowm& k, const mpz_t n, const mpz_t e, uint32_t s, const BatchKernel& kernel)
{
    const size_t bits = mpz_sizeinbase(n, 2);
    if (bits > kernel.largest_bits)
        std::abort();
    mpz_set(k.modulus, n);
    k.s = s;
    k.kernel = &kernel;
    k.lanes = kernel.lanes;
    k.radix_bits = kernel.radix_bits(bits);
    const unsigned r = k.radix_bits;
    k.digits = powm_digits(bits, r);
    build_schedule(k, e);
    // assign keeps the storage of a larger modulus; the guards must be zero.
    const size_t slot = (k.digits + 2 * GUARD) * k.lanes;
    for (Words* v : {&k.m, &k.acc, &k.product, &k.q, &k.twice})
        v->assign(slot, 0);
    k.columns.assign((2 * k.digits + GUARD) * k.lanes, 0);
    k.table.assign(k.table_size * slot, 0);
    // -1/n mod 2^r by Newton's iteration: each step doubles the correct
    // bits, from 3 (n * n = 1 mod 8 for odd n). The kernel works modulo
    // m = n * (-1/n mod 2^r), which is -1 modulo 2^r.
    const uint64_t n0 = mpz_getlimbn(n, 0);
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - n0 * inverse;
    mpz_mul_ui(k.multiple, n, (0 - inverse) & ((uint64_t{1} << r) - 1));
    for (size_t lane = 0; lane < k.lanes; ++lane)
        to_digits(k, k.multiple, number(k, k.m), lane);
    mpz_set_ui(k.unit, 0);
    mpz_setbit(k.unit, r * k.digits);
    mpz_tdiv_r(k.unit, k.unit, n);
    mpz_sub(k.minus_unit, n, k.unit);
}

void batch_powm(BatchPowm& k, mpz_t* result)
{
    load_bases(k, k.lanes);
    power(k);
    // Out of Montgomery form: one more multiplication, by 1.
    uint64_t* unit = number(k, k.product);
    std::fill(unit, unit + words_of(k), uint64_t{0});
    for (size_t lane = 0; lane < k.lanes; ++lane)
        unit[lane] = 1;
    uint64_t* value = number(k, k.twice);
    k.kernel->multiply(k, value, number(k, k.acc), unit);
    for (size_t lane = 0; lane < k.lanes; ++lane)
        lane_value(k, result[lane], value, lane);
}

void batch_rounds(BatchPowm& k, size_t count, bool* passes)
{
    load_bases(k, count);
    power(k);
    uint64_t* x = number(k, k.acc);
    uint64_t* other = number(k, k.product);
    bool decided[MAX_LANES] = {};
    size_t open = 0;
    for (size_t lane = 0; lane < count; ++lane) {
        passes[lane] = lane_equals(k, x, k.unit, lane) || lane_equals(k, x, k.minus_unit, lane);
        decided[lane] = passes[lane];
        open += !decided[lane];
    }
    for (uint32_t i = 1; i < k.s && open > 0; ++i) {
        k.kernel->square(k, other, x);
        std::copy(other, other + words_of(k), x);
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
