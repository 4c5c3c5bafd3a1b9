// The scalar pass of trial division, for CPUs without the vector pass. It
// works on pairs of consecutive primes p1 < p2 with m = p1*p2 < 2^54: one
// Montgomery reduction step per limb of n (two multiplications) gives
// r = n * 2^(-64L) mod m, up to a multiple of m, and since 2 is a unit
// modulo p, p divides n exactly when it divides r, tested with p^-1 mod 2^64
// (r*p^-1 is r/p for a multiple of p and at least 2^64/p otherwise). Eight
// pairs run side by side to hide the latency of the multiplications; a
// one-limb n skips the reduction. The primes are checked in ascending order
// and a divisor ends the pass at the end of its group of sixteen, so a
// survivor still costs every prime of the table. About 1.1 cycles per limb
// per prime at 4096 bits, the rate of the core's one 64-bit multiplier.
#include "prime/scalar_pass.h"

#include <algorithm>
#include <cstddef>

static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "the pass reads 64-bit limbs");

__extension__ typedef unsigned __int128 u128;

namespace {

constexpr size_t GROUP = 8;

uint64_t high(uint64_t a, uint64_t b)
{
    return static_cast<uint64_t>((static_cast<u128>(a) * b) >> 64);
}

// (r + a) / 2^64 mod m, up to a multiple of m; the result is at most m + 1.
uint64_t reduce_step(uint64_t r, uint64_t a, uint64_t m, uint64_t neg_inverse)
{
    const uint64_t low = a + r;
    const uint64_t carry = low < a;
    const uint64_t q = low * neg_inverse;
    // low + q*m is a multiple of 2^64: its low half sums to 0 or to 2^64.
    return carry + high(q, m) + (low != 0);
}

// Whether p1 or p2 divides x, for any x < 2^64, given y = x * m^-1 mod 2^64:
// then y*p2 = x * p1^-1 and y*p1 = x * p2^-1.
bool pair_divides(uint64_t y, const PrimePair& pair)
{
    return high(y * pair.p2, pair.p1) == 0 || high(y * pair.p1, pair.p2) == 0;
}

// The same for x <= m + 1, with one multiplication less per prime: x * p^-1
// mod 2^64 is x/p <= p2 < 2^27 for a multiple of p, and at least 2^64/p >
// 2^37 otherwise (below that, times p it would be x itself).
bool pair_divides_reduced(uint64_t y, const PrimePair& pair)
{
    return std::min(y * pair.p2, y * pair.p1) < (uint64_t{1} << 32);
}

uint64_t inverse(const PrimePair& pair)
{
    return 0 - pair.neg_inverse;
}

bool passes_one_limb(uint64_t n)
{
    const PrimePair* pairs = scalar_table.pairs;
    for (size_t j = 0; j < scalar_table.pair_count; ++j)
        if (pair_divides(n * inverse(pairs[j]), pairs[j]))
            return false;
    return true;
}

// SIZE is the number of limbs, or 0 for a size known only at run time; the
// common small sizes get their own fully unrolled copy.
template <size_t SIZE>
bool passes_limbs(const mp_limb_t* limbs, size_t runtime_size)
{
    const size_t size = SIZE != 0 ? SIZE : runtime_size;
    const PrimePair* pairs = scalar_table.pairs;
    const size_t count = scalar_table.pair_count;
    size_t j = 0;
    for (; j + GROUP <= count; j += GROUP) {
        uint64_t m[GROUP], r[GROUP];
        for (size_t k = 0; k < GROUP; ++k) {
            m[k] = static_cast<uint64_t>(pairs[j + k].p1) * pairs[j + k].p2;
            r[k] = 0;
        }
        for (size_t i = 0; i < size; ++i)
            for (size_t k = 0; k < GROUP; ++k)
                r[k] = reduce_step(r[k], limbs[i], m[k], pairs[j + k].neg_inverse);
        for (size_t k = 0; k < GROUP; ++k)
            if (pair_divides_reduced(r[k] * inverse(pairs[j + k]), pairs[j + k]))
                return false;
    }
    for (; j < count; ++j) {
        const uint64_t m = static_cast<uint64_t>(pairs[j].p1) * pairs[j].p2;
        uint64_t r = 0;
        for (size_t i = 0; i < size; ++i)
            r = reduce_step(r, limbs[i], m, pairs[j].neg_inverse);
        if (pair_divides_reduced(r * inverse(pairs[j]), pairs[j]))
            return false;
    }
    return true;
}

bool passes_many_limbs(const mp_limb_t* limbs, size_t size)
{
    switch (size) {
    case 2: return passes_limbs<2>(limbs, size);
    case 3: return passes_limbs<3>(limbs, size);
    case 4: return passes_limbs<4>(limbs, size);
    case 5: return passes_limbs<5>(limbs, size);
    case 6: return passes_limbs<6>(limbs, size);
    case 7: return passes_limbs<7>(limbs, size);
    case 8: return passes_limbs<8>(limbs, size);
    default: return passes_limbs<0>(limbs, size);
    }
}

}  // namespace

bool passes_scalar(const mpz_t n)
{
    const size_t size = mpz_size(n);
    const bool passes = size == 1 ? passes_one_limb(mpz_getlimbn(n, 0))
                                  : passes_many_limbs(mpz_limbs_read(n), size);
    const uint32_t odd_prime = scalar_table.odd_prime;
    return passes && (odd_prime == 0 || !mpz_divisible_ui_p(n, odd_prime));
}
