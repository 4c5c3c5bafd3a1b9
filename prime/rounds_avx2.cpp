// The AVX2 kernel of the batched exponentiation (prime/batch_powm.h): four
// numbers, one to each 64-bit lane of a 256-bit vector, in digits of r = 26
// to 28 bits, Montgomery's multiplication by vpmuludq (32 x 32 -> 64 bits).
// Its multiplication and the argument that it is exact (every multiplicand
// below 2^32, every column's sum below 2L * 2^(2r) <= 2^64 for L <=
// 2^(63-2r), n of up to 53,220 bits) are prime/muludq_montgomery.h's, which
// no lane count changes.
#include "prime/crossovers.h"
#include "prime/muludq_montgomery.h"
#include "prime/rounds.h"

#include "prime/variant_target.h"

#include <algorithm>

namespace {

struct Ops256 {
    using V = __m256i;
    using Shift = __m128i;
    static constexpr size_t LANES = 4;
    VARIANT_TARGET static V load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
    VARIANT_TARGET static void store(uint64_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
    VARIANT_TARGET static V zero() { return _mm256_setzero_si256(); }
    VARIANT_TARGET static V broadcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    VARIANT_TARGET static V add(V x, V y) { return _mm256_add_epi64(x, y); }
    VARIANT_TARGET static V mul(V x, V y) { return _mm256_mul_epu32(x, y); }
    VARIANT_TARGET static V mask(V x, V m) { return _mm256_and_si256(x, m); }
    // One count for every lane, in a 128-bit register (vpsrlq ymm, xmm).
    VARIANT_TARGET static Shift shift_count(unsigned r) { return _mm_cvtsi32_si128(static_cast<int>(r)); }
    VARIANT_TARGET static V shift(V x, Shift r) { return _mm256_srl_epi64(x, r); }
    VARIANT_TARGET static void keep(V& a, V& b, V& c, V& d) { __asm__("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d)); }
};

using Avx2Montgomery = MuludqMontgomery<Ops256>;

constexpr BatchKernel AVX2_KERNEL = {Ops256::LANES, MULUDQ_LARGEST_BITS, muludq_radix, Avx2Montgomery::multiply,
                                     Avx2Montgomery::square};

}  // namespace

extern const RoundsVariant ROUNDS_AVX2 = {"avx2",
                                          CPU_TARGET,
                                          ROUNDS_AVX2_SIZES.min_bits,
                                          std::min(ROUNDS_AVX2_SIZES.max_bits, AVX2_KERNEL.largest_bits),
                                          AVX2_KERNEL.largest_bits,
                                          rounds_on<AVX2_KERNEL>,
                                          &AVX2_KERNEL};
