# Whether the compiler builds code for a CPU feature one function at a time
# (the target attribute), so that one x86-64 binary carries each kernel
# beside the portable path and picks it when the CPU has the feature.
# Elsewhere (aarch64, say) the checks fail and only the portable paths are
# built: the scalar pass of trial division, GMP's exponentiation.
include(CheckCXXSourceCompiles)

# check_cpu_target(VAR TARGET FEATURES BODY): whether a function of TARGET
# whose body is BODY (a double from double r) compiles and links, beside the
# run-time test of each of FEATURES.
function(check_cpu_target var target features body)
  set(supported "")
  foreach(feature IN LISTS features)
    string(APPEND supported " && __builtin_cpu_supports(\"${feature}\")")
  endforeach()
  check_cxx_source_compiles("
#include <immintrin.h>
__attribute__((target(\"${target}\"))) static double step(double r)
{
    ${body}
}
int main()
{
    __builtin_cpu_init();
    return (1${supported}) ? static_cast<int>(step(1.0)) : 0;
}
" ${var})
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# The AVX2 kernel of the vector exponentiation (64-bit integer lanes).
check_cpu_target(PRIMESEARCH_HAVE_AVX2 "avx2" "avx2" [[
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(r));
    return static_cast<double>(_mm256_extract_epi64(_mm256_mul_epu32(v, v), 0));]])
# The IFMA kernel: AVX-512 IFMA on 256-bit vectors (AVX-512VL), 52-bit digits.
check_cpu_target(PRIMESEARCH_HAVE_AVX512_IFMA "avx512f,avx512ifma,avx512vl" "avx512ifma;avx512vl" [[
    const __m256i v = _mm256_set1_epi64x(static_cast<long long>(r));
    return static_cast<double>(_mm256_extract_epi64(_mm256_madd52lo_epu64(v, v, v), 0));]])

# cpu_variant(LIBRARY SOURCE TARGET BODY): builds SOURCE, one variant of an
# operation, into LIBRARY when the compiler takes a function of TARGET (a
# GCC target list such as "avx512f,avx512ifma") whose body is BODY (a double
# from double r). The source gets the same list as CPU_TARGET, for its target
# attribute and for cpu_runs (prime/cpu.h), and LIBRARY gets
# PRIMESEARCH_HAVE_<NAME> for the row, NAME being the source's name in
# capitals; so each list is written once, here. PRIMESEARCH_PORTABLE builds
# no variant: every operation takes its portable row.
function(cpu_variant library source target body)
  get_filename_component(name ${source} NAME_WE)
  string(TOUPPER ${name} name)
  if(PRIMESEARCH_PORTABLE)
    return()
  endif()
  check_cxx_source_compiles("
#include <immintrin.h>
__attribute__((target(\"${target}\"))) static double step(double r)
{
    ${body}
}
int main()
{
    return static_cast<int>(step(1.0));
}
" PRIMESEARCH_COMPILES_${name})
  if(PRIMESEARCH_COMPILES_${name})
    target_sources(${library} PRIVATE ${source})
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "CPU_TARGET=\"${target}\"")
    target_compile_definitions(${library} PUBLIC PRIMESEARCH_HAVE_${name}=1)
  endif()
endfunction()
