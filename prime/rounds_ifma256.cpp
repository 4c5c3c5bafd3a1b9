// The 4-base IFMA kernel of the batched exponentiation (prime/batch_powm.h):
// four numbers, one to each 64-bit lane of a 256-bit vector (AVX-512 IFMA
// with VL), in digits of 52 bits. Its multiplication, its squaring (each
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

struct Ops256 {
    using V = __m256i;
    static constexpr size_t LANES = 4;
    VARIANT_TARGET static V load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
    VARIANT_TARGET static void store(uint64_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
    VARIANT_TARGET static V zero() { return _mm256_setzero_si256(); }
    VARIANT_TARGET static V broadcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    VARIANT_TARGET static V add(V x, V y) { return _mm256_add_epi64(x, y); }
    VARIANT_TARGET static V mask(V x, V m) { return _mm256_and_si256(x, m); }
    VARIANT_TARGET static V shift(V x) { return _mm256_srli_epi64(x, IFMA_RADIX_BITS); }
    VARIANT_TARGET static V lo(V t, V x, V y) { return _mm256_madd52lo_epu64(t, x, y); }
    VARIANT_TARGET static V hi(V t, V x, V y) { return _mm256_madd52hi_epu64(t, x, y); }
};

constexpr BatchKernel IFMA256_KERNEL = {Ops256::LANES, IFMA_LARGEST_BITS, ifma_radix, ifma_multiply<Ops256>,
                                    ifma_square<Ops256>};

}  // namespace

extern const RoundsVariant ROUNDS_IFMA256 = {"ifma256",
                                             CPU_TARGET,
                                             ROUNDS_IFMA256_SIZES.min_bits,
                                             std::min(ROUNDS_IFMA256_SIZES.max_bits, IFMA256_KERNEL.largest_bits),
                                             IFMA256_KERNEL.largest_bits,
                                             rounds_on<IFMA256_KERNEL>,
                                             &IFMA256_KERNEL};
