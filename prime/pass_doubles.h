// The AVX2 and AVX-512F passes' method, written once for both vector
// widths: Ops is the file's vector of doubles (four lanes of 256 bits in
// prime/pass_avx2.cpp, eight of 512 bits in prime/pass_avx512.cpp), and
// only those two files, each built for its own target (CPU_TARGET),
// include this one. n is read from its top in 52-bit chunks w by Horner's
// rule, x = r*B + w then r = x - round(x * (1/p)) * p, each by one fused
// operation; the argument that every double is exact, which no lane count
// changes, is at the top of each file. Ops::BLOCK_GROUPS groups run side by
// side, their constants p, 1/p and B derived once per block into memory;
// the blocks go in ascending order and a divisor ends the pass at the end
// of its block. A one-limb n has a kernel of its own that needs no B.
#pragma once

#include "prime/pass_chunks.h"
#include "prime/trial_division.h"
#include "prime/variant_target.h"

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Ops>
struct DoublesConstants {
    typename Ops::V p;
    typename Ops::V inverse;
    typename Ops::V b;
};

template <class Ops>
constexpr size_t DOUBLES_GROUP_VECTORS = GROUP_PRIMES / Ops::LANES;

// x - round(x/p) * p.
template <class Ops>
VARIANT_TARGET inline typename Ops::V doubles_reduce(typename Ops::V x, const DoublesConstants<Ops>& c)
{
    return Ops::fnmadd(Ops::round(Ops::mul(x, c.inverse)), c.p, x);
}

template <class Ops>
VARIANT_TARGET void doubles_derive(const PrimeGroup* groups, size_t group_count, DoublesConstants<Ops>* out)
{
    using V = typename Ops::V;
    constexpr size_t GROUP_VECTORS = DOUBLES_GROUP_VECTORS<Ops>;
    const V one = Ops::broadcast(1.0);
    const V two_52 = Ops::broadcast(TWO_52);
    for (size_t g = 0; g < group_count; ++g) {
        V p[GROUP_VECTORS];
        Ops::primes(groups[g], p);
        for (size_t v = 0; v < GROUP_VECTORS; ++v) {
            DoublesConstants<Ops>& c = out[g * GROUP_VECTORS + v];
            c.p = p[v];
            c.inverse = Ops::div(one, p[v]);
            c.b = Ops::fnmadd(Ops::round(Ops::mul(two_52, c.inverse)), p[v], two_52);
        }
    }
}

// Whether no prime of the VECTORS vectors of c divides the number whose
// chunks, top first, are chunks[0..count). A last r of +-p needs
// (p-1)/2 + 2 >= p, so only p = 3 can end there: only the first block
// (WITH_THREE) looks for it.
template <class Ops, size_t VECTORS, bool WITH_THREE>
VARIANT_TARGET bool doubles_block_passes(const DoublesConstants<Ops>* c, const double* chunks, size_t count)
{
    using V = typename Ops::V;
    V r[VECTORS];
    const V top = Ops::broadcast(chunks[0]);
    const bool small_top = chunks[0] < SMALL_TOP;
    for (size_t k = 0; k < VECTORS; ++k)
        r[k] = small_top ? top : doubles_reduce(top, c[k]);
    for (size_t i = 1; i < count; ++i) {
        const V w = Ops::broadcast(chunks[i]);
        for (size_t k = 0; k < VECTORS; ++k)
            r[k] = doubles_reduce(Ops::fmadd(r[k], c[k].b, w), c[k]);
    }
    typename Ops::Hit hit = Ops::no_hit();
    for (size_t k = 0; k < VECTORS; ++k) {
        hit = Ops::either(hit, Ops::is_zero(r[k]));
        if (WITH_THREE)
            hit = Ops::either(hit, Ops::is_plus_minus(r[k], c[k].p));
    }
    return !Ops::any(hit);
}

// The one-limb kernel's remainder, below p/2 + 6145, is below p from
// 2^14 on; smaller primes are reduced once more.
constexpr uint32_t ONE_STEP_FROM = 1u << 14;
static_assert(ONE_STEP_FROM / 2 + 6145 < ONE_STEP_FROM, "one reduction suffices from 2^14 on");

// One limb, n < 2^64, with no B: q = round(fl(n) * (1/p)) is within
// 1/2 + 6144/p of n/p, so r = (n - lo - q*p) + lo, each part exact (n - lo
// is a multiple of 2^52 of 12 bits, and |n - lo - q*p| < 2^53), has
// |r| <= p/2 + 6145. From p >= 2^14 on that is below p, so p divides n
// exactly when r is 0; below, r is reduced once more first.
template <class Ops>
VARIANT_TARGET bool doubles_passes_one_limb(const PrimeGroups& primes, uint64_t n)
{
    using V = typename Ops::V;
    constexpr size_t GROUP_VECTORS = DOUBLES_GROUP_VECTORS<Ops>;
    const V one = Ops::broadcast(1.0);
    const V rounded = Ops::broadcast(static_cast<double>(n));
    const V high = Ops::broadcast(static_cast<double>(n & ~CHUNK_MASK));
    const V low = Ops::broadcast(static_cast<double>(n & CHUNK_MASK));
    for (size_t g = 0; g < primes.group_count; ++g) {
        const PrimeGroup& group = primes.groups[g];
        const bool small = group.base < ONE_STEP_FROM;
        V p[GROUP_VECTORS];
        Ops::primes(group, p);
        typename Ops::Hit hit = Ops::no_hit();
        for (size_t v = 0; v < GROUP_VECTORS; ++v) {
            DoublesConstants<Ops> c;
            c.p = p[v];
            c.inverse = Ops::div(one, c.p);
            const V q = Ops::round(Ops::mul(rounded, c.inverse));
            V r = Ops::add(Ops::fnmadd(q, c.p, high), low);
            if (small) {
                r = doubles_reduce(r, c);
                hit = Ops::either(hit, Ops::is_plus_minus(r, c.p));
            }
            hit = Ops::either(hit, Ops::is_zero(r));
        }
        if (Ops::any(hit))
            return false;
    }
    return true;
}

template <class Ops>
VARIANT_TARGET bool doubles_passes_chunks(const PrimeGroups& primes, const double* chunks, size_t count)
{
    constexpr size_t GROUP_VECTORS = DOUBLES_GROUP_VECTORS<Ops>;
    constexpr size_t BLOCK_VECTORS = Ops::BLOCK_GROUPS * GROUP_VECTORS;
    DoublesConstants<Ops> c[BLOCK_VECTORS];
    size_t g = 0;
    for (; g + Ops::BLOCK_GROUPS <= primes.group_count; g += Ops::BLOCK_GROUPS) {
        doubles_derive<Ops>(&primes.groups[g], Ops::BLOCK_GROUPS, c);
        const bool passes = g == 0 ? doubles_block_passes<Ops, BLOCK_VECTORS, true>(c, chunks, count)
                                   : doubles_block_passes<Ops, BLOCK_VECTORS, false>(c, chunks, count);
        if (!passes)
            return false;
    }
    for (; g < primes.group_count; ++g) {
        doubles_derive<Ops>(&primes.groups[g], 1, c);
        if (!doubles_block_passes<Ops, GROUP_VECTORS, true>(c, chunks, count))
            return false;
    }
    return true;
}

// The row's function.
template <class Ops>
bool doubles_passes(const PrimeGroups& primes, const mpz_t n)
{
    if (mpz_size(n) == 1)
        return doubles_passes_one_limb<Ops>(primes, mpz_getlimbn(n, 0));
    // Grown to the largest candidate a thread has seen, then reused.
    thread_local std::vector<double> chunks;
    const size_t count = split_chunks(n, chunks);
    return doubles_passes_chunks<Ops>(primes, chunks.data(), count);
}
