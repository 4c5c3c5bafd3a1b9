// The 8-base IFMA kernel of the batched exponentiation (prime/batch_powm.h):
// eight numbers, one to each 64-bit lane of a 512-bit vector (AVX-512F
// and IFMA), in digits of 52 bits. Its multiplication, its squaring (each
// cross product once, its halves' sums doubled) and the argument that they
// are exact (every digit below 2^52, every column's sum below
// (4L + 2) * 2^52 <= 2^64 for L <= 1022 digits, n of up to 53,090 bits,
// the squaring's columns the product's own) are prime/ifma_montgomery.h's,
// which no lane count changes.
#include "prime/crossovers.h"
#include "prime/ifma_montgomery.h"
#include "prime/rounds.h"

#include "prime/variant_target.h"

#include <algorithm>

namespace {

struct Ops512 {
    using V = __m512i;
    static constexpr size_t LANES = 8;
    VARIANT_TARGET static V load(const uint64_t* p) { return _mm512_load_si512(reinterpret_cast<const V*>(p)); }
    VARIANT_TARGET static void store(uint64_t* p, V v) { _mm512_store_si512(reinterpret_cast<V*>(p), v); }
    VARIANT_TARGET static V zero() { return _mm512_setzero_si512(); }
    VARIANT_TARGET static V broadcast(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    VARIANT_TARGET static V add(V x, V y) { return _mm512_add_epi64(x, y); }
    VARIANT_TARGET static V mask(V x, V m) { return _mm512_and_si512(x, m); }
    // The zero-masked form of the shift, every lane kept: GCC 12 warns of
    // the unmasked form's undefined source operand.
    VARIANT_TARGET static V shift(V x) { return _mm512_maskz_srli_epi64(0xff, x, IFMA_RADIX_BITS); }
    VARIANT_TARGET static V lo(V t, V x, V y) { return _mm512_madd52lo_epu64(t, x, y); }
    VARIANT_TARGET static V hi(V t, V x, V y) { return _mm512_madd52hi_epu64(t, x, y); }
};

constexpr BatchKernel IFMA512_KERNEL = {Ops512::LANES, IFMA_LARGEST_BITS, ifma_radix, ifma_multiply<Ops512>,
                                    ifma_square<Ops512>};

}  // namespace

extern const RoundsVariant ROUNDS_IFMA512 = {"ifma512",
                                             CPU_TARGET,
                                             ROUNDS_IFMA512_SIZES.min_bits,
                                             std::min(ROUNDS_IFMA512_SIZES.max_bits, IFMA512_KERNEL.largest_bits),
                                             IFMA512_KERNEL.largest_bits,
                                             rounds_on<IFMA512_KERNEL>,
                                             &IFMA512_KERNEL};
