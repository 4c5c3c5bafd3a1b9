// The AVX-512F kernel of the batched exponentiation (prime/batch_powm.h),
// for CPUs without IFMA: eight numbers, one to each 64-bit lane of a
// 512-bit vector, in digits of r = 26 to 28 bits, Montgomery's
// multiplication by vpmuludq on zmm (32 x 32 -> 64 bits in each lane). Its
// multiplication and the argument that it is exact (every multiplicand
// below 2^32, every column's sum below 2L * 2^(2r) <= 2^64 for L <=
// 2^(63-2r), n of up to 53,220 bits) are prime/muludq_montgomery.h's, which
// no lane count changes. What differs from the AVX2 kernel: twice the lanes
// per instruction, the shift by a per-lane count (vpsrlvq, one uop where
// vpsrlq zmm, xmm takes two on Skylake-SP), and 32 vector registers.
#include "prime/crossovers.h"
#include "prime/muludq_montgomery.h"
#include "prime/rounds.h"

#include "prime/variant_target.h"

#include <algorithm>

namespace {

struct Ops512 {
    using V = __m512i;
    using Shift = __m512i;
    static constexpr size_t LANES = 8;
    VARIANT_TARGET static V load(const uint64_t* p) { return _mm512_load_si512(reinterpret_cast<const V*>(p)); }
    VARIANT_TARGET static void store(uint64_t* p, V v) { _mm512_store_si512(reinterpret_cast<V*>(p), v); }
    VARIANT_TARGET static V zero() { return _mm512_setzero_si512(); }
    VARIANT_TARGET static V broadcast(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    VARIANT_TARGET static V add(V x, V y) { return _mm512_add_epi64(x, y); }
    // The zero-masked forms, every lane kept: GCC 12 warns of the unmasked
    // forms' undefined source operand.
    VARIANT_TARGET static V mul(V x, V y) { return _mm512_maskz_mul_epu32(0xff, x, y); }
    VARIANT_TARGET static V mask(V x, V m) { return _mm512_and_si512(x, m); }
    VARIANT_TARGET static Shift shift_count(unsigned r) { return broadcast(r); }
    VARIANT_TARGET static V shift(V x, Shift r) { return _mm512_maskz_srlv_epi64(0xff, x, r); }
#if defined(PRIMESEARCH_EMULATED_ROW)
    static void keep(V&, V&, V&, V&) {}
#else
    VARIANT_TARGET static void keep(V& a, V& b, V& c, V& d) { __asm__("" : "+v"(a), "+v"(b), "+v"(c), "+v"(d)); }
#endif
};

using Avx512Montgomery = MuludqMontgomery<Ops512>;

constexpr BatchKernel AVX512_KERNEL = {Ops512::LANES, MULUDQ_LARGEST_BITS, muludq_radix, Avx512Montgomery::multiply,
                                       Avx512Montgomery::square};

}  // namespace

extern const RoundsVariant ROUNDS_AVX512 = {"avx512",
                                            CPU_TARGET,
                                            ROUNDS_AVX512_SIZES.min_bits,
                                            std::min(ROUNDS_AVX512_SIZES.max_bits, AVX512_KERNEL.largest_bits),
                                            AVX512_KERNEL.largest_bits,
                                            rounds_on<AVX512_KERNEL>,
                                            &AVX512_KERNEL};
