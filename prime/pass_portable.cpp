// The portable pass of trial division, the row that serves every CPU
// and size. Each group's sixteen primes make eight pairs p1 <= p2 (the
// padded last group may pair a prime with itself) with m = p1*p2 < 2^54,
// whose -m^-1 mod 2^64 is derived as the group is read. One Montgomery
// reduction step per limb of n (two multiplications) gives
// r = n * 2^(-64L) mod m, up to a multiple of m, and since 2 is a unit
// modulo p, p divides n exactly when it divides r, tested with p^-1 mod 2^64
// (r*p^-1 is r/p for a multiple of p and at least 2^64/p otherwise). The
// eight pairs of a group run side by side to hide the latency of the
// multiplications; a one-limb n skips the reduction. The groups are read in
// ascending order and a divisor ends the pass at the end of its group.
#include "prime/trial_division.h"

#include <algorithm>
#include <cstddef>

static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "the pass reads 64-bit limbs");
// A pair's product m < 2^54 leaves reduce_step's m + 1 within 64 bits; a
// multiple's quotient x/p stays below 2^32 and a non-multiple's x * p^-1 is
// at least 2^64/p > 2^32 (pair_divides_reduced).
static_assert(2 * PRIME_BITS <= 54, "m = p1 * p2 < 2^54");
static_assert(PRIME_BITS < 32, "a multiple's quotient below 2^32 and a non-multiple's product above it");

__extension__ typedef unsigned __int128 u128;

namespace {

constexpr size_t PAIRS = GROUP_PRIMES / 2;

struct Pair {
    uint64_t p1;
    uint64_t p2;
    uint64_t m;
    uint64_t neg_inverse;  // -m^-1 mod 2^64
};

// The inverses of the odd numbers modulo 2^8, entry i for 2i+1.
struct ByteInverses {
    uint8_t value[128];
};

constexpr ByteInverses byte_inverses()
{
    ByteInverses table{};
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t m = 2 * i + 1;
        uint32_t x = 1;
        while ((m * x) % 256 != 1)
            x += 2;
        table.value[i] = static_cast<uint8_t>(x);
    }
    return table;
}

constexpr ByteInverses BYTE_INVERSES = byte_inverses();

// m^-1 mod 2^64 for odd m: 8 right bits from the table, and each Newton
// step doubles them.
uint64_t inverse_mod_2_64(uint64_t m)
{
    uint64_t inverse = BYTE_INVERSES.value[(m & 0xff) >> 1];
    for (int i = 0; i < 3; ++i)
        inverse *= 2 - m * inverse;
    return inverse;
}

void read_pairs(const PrimeGroup& group, Pair* pairs)
{
    for (size_t k = 0; k < PAIRS; ++k) {
        Pair& pair = pairs[k];
        pair.p1 = group.base + group.offset[2 * k];
        pair.p2 = group.base + group.offset[2 * k + 1];
        pair.m = pair.p1 * pair.p2;
        pair.neg_inverse = 0 - inverse_mod_2_64(pair.m);
    }
}

uint64_t high(uint64_t a, uint64_t b)
{
    return static_cast<uint64_t>((static_cast<u128>(a) * b) >> 64);
}

// (r + a) / 2^64 mod m, up to a multiple of m; the result is at most m + 1.
uint64_t reduce_step(uint64_t r, uint64_t a, const Pair& pair)
{
    const uint64_t low = a + r;
    const uint64_t carry = low < a;
    const uint64_t q = low * pair.neg_inverse;
    // low + q*m is a multiple of 2^64: its low half sums to 0 or to 2^64.
    return carry + high(q, pair.m) + (low != 0);
}

// Whether p1 or p2 divides x, for any x < 2^64, given y = x * m^-1 mod 2^64:
// then y*p2 = x * p1^-1 and y*p1 = x * p2^-1.
bool pair_divides(uint64_t y, const Pair& pair)
{
    return high(y * pair.p2, pair.p1) == 0 || high(y * pair.p1, pair.p2) == 0;
}

// The same for x <= m + 1, with one multiplication less per prime: x * p^-1
// mod 2^64 is x/p <= p2 < 2^27 for a multiple of p, and at least 2^64/p >
// 2^37 otherwise (below that, times p it would be x itself).
bool pair_divides_reduced(uint64_t y, const Pair& pair)
{
    return std::min(y * pair.p2, y * pair.p1) < (uint64_t{1} << 32);
}

bool passes_one_limb(const PrimeGroups& primes, uint64_t n)
{
    Pair pairs[PAIRS];
    for (size_t g = 0; g < primes.group_count; ++g) {
        read_pairs(primes.groups[g], pairs);
        bool divides = false;
        for (const Pair& pair : pairs)
            divides |= pair_divides(n * (0 - pair.neg_inverse), pair);
        if (divides)
            return false;
    }
    return true;
}

// SIZE is the number of limbs, or 0 for a size known only at run time; the
// common small sizes get their own fully unrolled copy.
template <size_t SIZE>
bool passes_limbs(const PrimeGroups& primes, const mp_limb_t* limbs, size_t runtime_size)
{
    const size_t size = SIZE != 0 ? SIZE : runtime_size;
    Pair pairs[PAIRS];
    for (size_t g = 0; g < primes.group_count; ++g) {
        read_pairs(primes.groups[g], pairs);
        uint64_t r[PAIRS] = {};
        for (size_t i = 0; i < size; ++i)
            for (size_t k = 0; k < PAIRS; ++k)
                r[k] = reduce_step(r[k], limbs[i], pairs[k]);
        bool divides = false;
        for (size_t k = 0; k < PAIRS; ++k)
            divides |= pair_divides_reduced(r[k] * (0 - pairs[k].neg_inverse), pairs[k]);
        if (divides)
            return false;
    }
    return true;
}

bool passes_portable(const PrimeGroups& primes, const mpz_t n)
{
    const size_t size = mpz_size(n);
    const mp_limb_t* limbs = mpz_limbs_read(n);
    switch (size) {
    case 1: return passes_one_limb(primes, limbs[0]);
    case 2: return passes_limbs<2>(primes, limbs, size);
    case 3: return passes_limbs<3>(primes, limbs, size);
    case 4: return passes_limbs<4>(primes, limbs, size);
    case 5: return passes_limbs<5>(primes, limbs, size);
    case 6: return passes_limbs<6>(primes, limbs, size);
    case 7: return passes_limbs<7>(primes, limbs, size);
    case 8: return passes_limbs<8>(primes, limbs, size);
    default: return passes_limbs<0>(primes, limbs, size);
    }
}

}  // namespace

extern const PassVariant PASS_PORTABLE = {"portable", "", 0, SIZE_MAX, SIZE_MAX, passes_portable};
