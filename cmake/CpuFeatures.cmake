# Whether the compiler builds AVX2 and FMA code one function at a time (the
# target attribute), so that one x86-64 binary carries the vector pass of
# trial division beside the scalar one and picks it when the CPU has them.
# Elsewhere (aarch64, say) the check fails and only the scalar pass is built.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("avx2,fma"))) static double step(double r)
{
    const __m256d v = _mm256_set1_pd(r);
    const __m256d x = _mm256_fmadd_pd(v, v, v);
    return _mm256_cvtsd_f64(_mm256_round_pd(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
int main()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return 0;
    return static_cast<int>(step(1.0)) - 2;
}
]] PRIMESEARCH_HAVE_AVX2_FMA)

# The same for AVX2 alone, the vector exponentiation of Miller-Rabin's
# rounds (64-bit integer lanes, no FMA).
check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("avx2"))) static long long step(long long r)
{
    const __m256i v = _mm256_set1_epi64x(r);
    return _mm256_extract_epi64(_mm256_mul_epu32(v, v), 0);
}
int main()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return 0;
    return static_cast<int>(step(3)) - 9;
}
]] PRIMESEARCH_HAVE_AVX2)

# The same for AVX-512 IFMA on 256-bit vectors (AVX-512VL), the other
# kernel of the vector exponentiation (52-bit digits).
check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("avx512f,avx512ifma,avx512vl"))) static long long step(long long r)
{
    const __m256i v = _mm256_set1_epi64x(r);
    return _mm256_extract_epi64(_mm256_madd52lo_epu64(v, v, v), 0);
}
int main()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512ifma") || !__builtin_cpu_supports("avx512vl"))
        return 0;
    return static_cast<int>(step(3)) - 12;
}
]] PRIMESEARCH_HAVE_AVX512_IFMA)
