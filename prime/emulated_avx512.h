// The AVX-512 intrinsics the x86 rows use, in plain C++, for a build that
// runs those rows on a CPU without AVX-512 (PRIMESEARCH_EMULATE_AVX512):
// each is the lane loop of its operation as Intel's intrinsics guide gives
// it, so that the rows' own arithmetic, not the instructions, is what the
// tests then hold to the plain references. prime/variant_target.h includes
// it in place of <immintrin.h>, and only there; nothing else may include
// <immintrin.h> in such a file, since the names are the same. x86 is
// little-endian, so lane i of a width is bytes i*width.. of the vector, as
// in a register. Slow, and built only for the tests.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

// Unaligned: every access is a memcpy, and a record of 64-byte alignment
// passed by value draws a note on the ABI from GCC at each function.
template <size_t BYTES>
struct EmulatedVector {
    unsigned char bytes[BYTES];
};

using __m128i = EmulatedVector<16>;
using __m256i = EmulatedVector<32>;
using __m512i = EmulatedVector<64>;
// Doubles in the same bytes: a row's casts between them are then free.
using __m256d = EmulatedVector<32>;
using __m512d = EmulatedVector<64>;
using __mmask8 = unsigned char;
using __mmask16 = unsigned short;
using __mmask32 = unsigned int;
using __mmask64 = unsigned long long;

namespace emulated {

template <class Lane, class Vector>
Lane get(const Vector& v, size_t i)
{
    Lane x;
    std::memcpy(&x, v.bytes + i * sizeof(Lane), sizeof(Lane));
    return x;
}

template <class Lane, class Vector>
void put(Vector& v, size_t i, Lane x)
{
    std::memcpy(v.bytes + i * sizeof(Lane), &x, sizeof(Lane));
}

// A whole vector from memory, aligned or not.
template <class Vector>
Vector load(const void* p)
{
    Vector r;
    std::memcpy(r.bytes, p, sizeof r.bytes);
    return r;
}

template <class Vector, class Lane>
constexpr size_t lanes()
{
    return sizeof(Vector) / sizeof(Lane);
}

// result[i] = f(a[i], b[i]) for every lane of type Lane.
template <class Lane, class Vector, class F>
Vector each(const Vector& a, const Vector& b, F f)
{
    Vector r;
    for (size_t i = 0; i < lanes<Vector, Lane>(); ++i)
        put<Lane>(r, i, static_cast<Lane>(f(get<Lane>(a, i), get<Lane>(b, i))));
    return r;
}

template <class Lane, class Vector>
Vector splat(Lane x)
{
    Vector r;
    for (size_t i = 0; i < lanes<Vector, Lane>(); ++i)
        put<Lane>(r, i, x);
    return r;
}

template <class Vector>
Vector zero_masked(Vector v, uint64_t k, size_t width)
{
    for (size_t i = 0; i < sizeof(Vector) / width; ++i)
        if (!((k >> i) & 1))
            std::memset(v.bytes + i * width, 0, width);
    return v;
}

// vpmadd52luq / vpmadd52huq on one lane.
inline uint64_t madd52(uint64_t a, uint64_t b, uint64_t c, bool high)
{
    constexpr uint64_t LOW52 = (uint64_t{1} << 52) - 1;
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(b & LOW52) * (c & LOW52);
    return a + (high ? static_cast<uint64_t>(product >> 52) : static_cast<uint64_t>(product) & LOW52);
}

#if defined(PRIMESEARCH_COUNT_IFMA)
// The IFMA instructions run, for bench/ifma_square.py's counts alone.
inline uint64_t madd52_instructions = 0;
#endif

template <class Vector>
Vector madd52(const Vector& a, const Vector& b, const Vector& c, bool high)
{
#if defined(PRIMESEARCH_COUNT_IFMA)
    ++madd52_instructions;
#endif
    Vector r;
    for (size_t i = 0; i < lanes<Vector, uint64_t>(); ++i)
        put<uint64_t>(r, i, madd52(get<uint64_t>(a, i), get<uint64_t>(b, i), get<uint64_t>(c, i), high));
    return r;
}

template <class Vector>
uint64_t compare(const Vector& a, const Vector& b, bool greater)
{
    uint64_t k = 0;
    for (size_t i = 0; i < lanes<Vector, uint64_t>(); ++i) {
        const uint64_t x = get<uint64_t>(a, i), y = get<uint64_t>(b, i);
        k |= uint64_t{greater ? x > y : x == y} << i;
    }
    return k;
}

// The lanes of a whose bit of k is set, packed to the bottom, zeros above.
template <class Lane, class Vector>
Vector compress(uint64_t k, const Vector& a)
{
    Vector r{};
    size_t out = 0;
    for (size_t i = 0; i < lanes<Vector, Lane>(); ++i)
        if ((k >> i) & 1)
            put<Lane>(r, out++, get<Lane>(a, i));
    return r;
}

// Lanes of Narrow in a, zero-extended to Wide, masked by k.
template <class Narrow, class Wide, class To, class From>
To widen(uint64_t k, const From& a)
{
    To r{};
    for (size_t i = 0; i < lanes<To, Wide>(); ++i)
        if ((k >> i) & 1)
            put<Wide>(r, i, static_cast<Wide>(get<Narrow>(a, i)));
    return r;
}

template <class Part, class Whole>
Part extract(uint64_t k, const Whole& a, int index, size_t width)
{
    Part r;
    std::memcpy(r.bytes, a.bytes + (index & (sizeof(Whole) / sizeof(Part) - 1)) * sizeof(Part), sizeof(Part));
    return zero_masked(r, k, width);
}

}  // namespace emulated

// 512 bits.
inline __m512i _mm512_setzero_si512() { return __m512i{}; }
inline __m512i _mm512_set1_epi8(char x) { return emulated::splat<uint8_t, __m512i>(static_cast<uint8_t>(x)); }
inline __m512i _mm512_set1_epi32(int x) { return emulated::splat<uint32_t, __m512i>(static_cast<uint32_t>(x)); }
inline __m512i _mm512_set1_epi64(long long x) { return emulated::splat<uint64_t, __m512i>(static_cast<uint64_t>(x)); }
inline __m512i _mm512_setr_epi32(int e0, int e1, int e2, int e3, int e4, int e5, int e6, int e7, int e8, int e9,
                                 int e10, int e11, int e12, int e13, int e14, int e15)
{
    const int e[16] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15};
    __m512i r;
    std::memcpy(r.bytes, e, sizeof e);
    return r;
}
inline __m512i _mm512_load_si512(const void* p) { return emulated::load<__m512i>(p); }
inline __m512i _mm512_loadu_si512(const void* p) { return _mm512_load_si512(p); }
inline void _mm512_store_si512(void* p, __m512i a) { std::memcpy(p, a.bytes, sizeof a.bytes); }
inline void _mm512_storeu_si512(void* p, __m512i a) { _mm512_store_si512(p, a); }

inline __m512i _mm512_add_epi32(__m512i a, __m512i b) { return emulated::each<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }
inline __m512i _mm512_sub_epi32(__m512i a, __m512i b) { return emulated::each<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x - y; }); }
inline __m512i _mm512_mullo_epi32(__m512i a, __m512i b) { return emulated::each<uint32_t>(a, b, [](uint32_t x, uint32_t y) { return x * y; }); }
inline __m512i _mm512_add_epi64(__m512i a, __m512i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x + y; }); }
inline __m512i _mm512_sub_epi64(__m512i a, __m512i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x - y; }); }
inline __m512i _mm512_and_si512(__m512i a, __m512i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x & y; }); }
inline __m512i _mm512_xor_si512(__m512i a, __m512i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x ^ y; }); }
inline __m512i _mm512_mask_add_epi64(__m512i src, __mmask8 k, __m512i a, __m512i b)
{
    const __m512i sum = _mm512_add_epi64(a, b);
    __m512i r;
    for (size_t i = 0; i < 8; ++i)
        emulated::put<uint64_t>(r, i, emulated::get<uint64_t>((k >> i) & 1 ? sum : src, i));
    return r;
}
inline __m512i _mm512_srli_epi64(__m512i a, unsigned int count)
{
    return emulated::each<uint64_t>(a, a, [count](uint64_t x, uint64_t) { return count > 63 ? 0 : x >> count; });
}
inline __m512i _mm512_maskz_srli_epi64(__mmask8 k, __m512i a, unsigned int count)
{
    return emulated::zero_masked(_mm512_srli_epi64(a, count), k, 8);
}
inline __m512i _mm512_madd52lo_epu64(__m512i a, __m512i b, __m512i c) { return emulated::madd52(a, b, c, false); }
inline __m512i _mm512_madd52hi_epu64(__m512i a, __m512i b, __m512i c) { return emulated::madd52(a, b, c, true); }

inline __mmask8 _mm512_cmpeq_epi64_mask(__m512i a, __m512i b) { return static_cast<__mmask8>(emulated::compare(a, b, false)); }
inline __mmask8 _mm512_cmpeq_epu64_mask(__m512i a, __m512i b) { return static_cast<__mmask8>(emulated::compare(a, b, false)); }
inline __mmask8 _mm512_cmpgt_epu64_mask(__m512i a, __m512i b) { return static_cast<__mmask8>(emulated::compare(a, b, true)); }

// Lanes (b below a) shifted down by count lanes.
inline __m512i _mm512_alignr_epi64(__m512i a, __m512i b, int count)
{
    __m512i r;
    for (size_t i = 0; i < 8; ++i) {
        const size_t from = i + (count & 7);
        emulated::put<uint64_t>(r, i, from < 8 ? emulated::get<uint64_t>(b, from) : emulated::get<uint64_t>(a, from - 8));
    }
    return r;
}
inline __m512i _mm512_permutexvar_epi64(__m512i index, __m512i a)
{
    __m512i r;
    for (size_t i = 0; i < 8; ++i)
        emulated::put<uint64_t>(r, i, emulated::get<uint64_t>(a, emulated::get<uint64_t>(index, i) & 7));
    return r;
}
inline __m512i _mm512_maskz_compress_epi32(__mmask16 k, __m512i a) { return emulated::compress<uint32_t>(k, a); }
inline __m512i _mm512_maskz_compress_epi8(__mmask64 k, __m512i a) { return emulated::compress<uint8_t>(k, a); }
inline __m512i _mm512_maskz_cvtepu8_epi32(__mmask16 k, __m128i a) { return emulated::widen<uint8_t, uint32_t, __m512i>(k, a); }
inline __m512i _mm512_maskz_cvtepu16_epi32(__mmask16 k, __m256i a) { return emulated::widen<uint16_t, uint32_t, __m512i>(k, a); }
inline __m512i _mm512_maskz_cvtepu32_epi64(__mmask8 k, __m256i a) { return emulated::widen<uint32_t, uint64_t, __m512i>(k, a); }
inline __m256i _mm512_maskz_extracti64x4_epi64(__mmask8 k, __m512i a, int index) { return emulated::extract<__m256i>(k, a, index, 8); }
inline __m128i _mm512_maskz_extracti32x4_epi32(__mmask8 k, __m512i a, int index) { return emulated::extract<__m128i>(k, a, index, 4); }

// 64-bit lanes of 32-bit products, for the AVX-512F rounds.
// vpmuludq: the low 32 bits of each 64-bit lane of a and b, unsigned, their
// 64-bit product.
inline __m512i _mm512_mul_epu32(__m512i a, __m512i b)
{
    return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return (x & 0xffffffffu) * (y & 0xffffffffu); });
}
// vpsrlvq: each lane of a right by its lane of count, zero from a count
// above 63.
inline __m512i _mm512_srlv_epi64(__m512i a, __m512i count)
{
    return emulated::each<uint64_t>(a, count, [](uint64_t x, uint64_t n) { return n > 63 ? 0 : x >> n; });
}
inline __m512i _mm512_maskz_mul_epu32(__mmask8 k, __m512i a, __m512i b)
{
    return emulated::zero_masked(_mm512_mul_epu32(a, b), k, 8);
}
inline __m512i _mm512_maskz_srlv_epi64(__mmask8 k, __m512i a, __m512i count)
{
    return emulated::zero_masked(_mm512_srlv_epi64(a, count), k, 8);
}

// 256 and 128 bits, as the rows built on AVX-512VL use them.
inline __m256i _mm256_setzero_si256() { return __m256i{}; }
inline __m256i _mm256_set1_epi64x(long long x) { return emulated::splat<uint64_t, __m256i>(static_cast<uint64_t>(x)); }
inline __m256i _mm256_load_si256(const __m256i* p) { return emulated::load<__m256i>(p); }
inline __m256i _mm256_loadu_si256(const __m256i* p) { return _mm256_load_si256(p); }
inline void _mm256_store_si256(__m256i* p, __m256i a) { std::memcpy(p, a.bytes, sizeof a.bytes); }
inline __m256i _mm256_add_epi64(__m256i a, __m256i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x + y; }); }
inline __m256i _mm256_and_si256(__m256i a, __m256i b) { return emulated::each<uint64_t>(a, b, [](uint64_t x, uint64_t y) { return x & y; }); }
inline __m256i _mm256_srli_epi64(__m256i a, int count)
{
    return emulated::each<uint64_t>(a, a, [count](uint64_t x, uint64_t) { return count < 0 || count > 63 ? 0 : x >> count; });
}
inline __m256i _mm256_madd52lo_epu64(__m256i a, __m256i b, __m256i c) { return emulated::madd52(a, b, c, false); }
inline __m256i _mm256_madd52hi_epu64(__m256i a, __m256i b, __m256i c) { return emulated::madd52(a, b, c, true); }
inline __m128i _mm_loadu_si128(const __m128i* p) { return emulated::load<__m128i>(p); }

// Doubles, for the AVX-512F pass.
#define _MM_FROUND_TO_NEAREST_INT 0x00
#define _MM_FROUND_TO_NEG_INF 0x01
#define _MM_FROUND_TO_POS_INF 0x02
#define _MM_FROUND_TO_ZERO 0x03
#define _MM_FROUND_CUR_DIRECTION 0x04
#define _MM_FROUND_NO_EXC 0x08

namespace emulated {

// RoundScaleFP64 of the guide on every lane: 2^-M * ROUND(2^M * x,
// imm8[3:0]) for the M = imm8[7:4] fraction bits kept, and x itself where
// that is infinite. ROUND takes the current rounding mode (MXCSR.RC) when
// bit 2 is set, else the mode bits 1:0 name (0 nearest, ties to even); a
// mode other than the caller's is set for the rounding and put back, so
// the lanes round as the instruction does whatever the caller's mode.
inline __m512d round_scale(__m512d a, int imm8)
{
    static const int MODES[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    const int saved = std::fegetround();
    const int mode = imm8 & _MM_FROUND_CUR_DIRECTION ? saved : MODES[imm8 & 3];
    const int m = (imm8 >> 4) & 15;
    if (mode != saved)
        std::fesetround(mode);
    __m512d r;
    for (size_t i = 0; i < 8; ++i) {
        const double x = get<double>(a, i);
        const double y = m == 0 ? std::nearbyint(x) : std::ldexp(std::nearbyint(std::ldexp(x, m)), -m);
        put<double>(r, i, std::isinf(y) ? x : y);
    }
    if (mode != saved)
        std::fesetround(saved);
    return r;
}

}  // namespace emulated

inline __m512d _mm512_setzero_pd() { return __m512d{}; }
inline __m512d _mm512_set1_pd(double x) { return emulated::splat<double, __m512d>(x); }
inline __m512d _mm512_add_pd(__m512d a, __m512d b) { return emulated::each<double>(a, b, [](double x, double y) { return x + y; }); }
inline __m512d _mm512_mul_pd(__m512d a, __m512d b) { return emulated::each<double>(a, b, [](double x, double y) { return x * y; }); }
inline __m512d _mm512_div_pd(__m512d a, __m512d b) { return emulated::each<double>(a, b, [](double x, double y) { return x / y; }); }
// a*b + c and -(a*b) + c, each rounded once.
inline __m512d _mm512_fmadd_pd(__m512d a, __m512d b, __m512d c)
{
    __m512d r;
    for (size_t i = 0; i < 8; ++i)
        emulated::put<double>(r, i, std::fma(emulated::get<double>(a, i), emulated::get<double>(b, i), emulated::get<double>(c, i)));
    return r;
}
inline __m512d _mm512_fnmadd_pd(__m512d a, __m512d b, __m512d c)
{
    __m512d r;
    for (size_t i = 0; i < 8; ++i)
        emulated::put<double>(r, i, std::fma(-emulated::get<double>(a, i), emulated::get<double>(b, i), emulated::get<double>(c, i)));
    return r;
}
inline __m512d _mm512_maskz_roundscale_pd(__mmask8 k, __m512d a, int imm8)
{
    return emulated::zero_masked(emulated::round_scale(a, imm8), k, 8);
}
// The sign bit cleared, whatever the value (NaN too).
inline __m512d _mm512_abs_pd(__m512d a)
{
    return emulated::each<uint64_t>(a, a, [](uint64_t x, uint64_t) { return x & ~(uint64_t{1} << 63); });
}
// Equal and ordered (_CMP_EQ_OQ): false where either lane is NaN.
inline __mmask8 _mm512_cmpeq_pd_mask(__m512d a, __m512d b)
{
    unsigned k = 0;
    for (size_t i = 0; i < 8; ++i)
        k |= unsigned{emulated::get<double>(a, i) == emulated::get<double>(b, i)} << i;
    return static_cast<__mmask8>(k);
}
// Eight 32-bit integers of a to doubles, each exact.
inline __m512d _mm512_maskz_cvtepi32_pd(__mmask8 k, __m256i a)
{
    __m512d r;
    for (size_t i = 0; i < 8; ++i)
        emulated::put<double>(r, i, static_cast<double>(emulated::get<int32_t>(a, i)));
    return emulated::zero_masked(r, k, 8);
}
