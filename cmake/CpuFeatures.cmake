# Whether the compiler builds code for a CPU feature one function at a time
# (the target attribute), so that one binary carries each kernel beside the
# portable path and picks it when the CPU has the feature. Each architecture
# has its own intrinsics headers and target syntax: x86-64 a comma-separated
# list ("avx2,fma"), aarch64 extensions ("+sve"). Where a check fails, or on
# an architecture named here by none, only the portable rows are built.
include(CheckCXXSourceCompiles)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set(PRIMESEARCH_CPU_ARCH x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(PRIMESEARCH_CPU_ARCH aarch64)
else()
  set(PRIMESEARCH_CPU_ARCH none)
endif()

# cpu_variant(LIBRARY SOURCE TARGET BODY): builds SOURCE, one variant of an
# operation, into LIBRARY when the compiler takes a function of TARGET (the
# architecture's target syntax: "avx512f,avx512ifma", "+sve") whose body is
# BODY (a double from double r). The source gets TARGET as CPU_TARGET, for
# its row and for cpu_runs (prime/cpu.h), and TARGET without its vlN tokens
# (SVE vectors of at least N bits, a condition only the probe checks) as
# CPU_ATTRIBUTE, for its target attribute (prime/variant_target.h); LIBRARY
# gets PRIMESEARCH_HAVE_<NAME> for the row, NAME being the source's name in
# capitals. So each list is written once, here. PRIMESEARCH_PORTABLE builds
# no variant: every operation takes its portable row. PRIMESEARCH_EMULATE_AVX512
# builds each x86 row whose target names an AVX-512 feature as plain code on
# the intrinsics of prime/emulated_avx512.h, and the probe then reports those
# features, so that a CPU without AVX-512 runs (slowly) every row and the
# tests hold each to its reference.
function(cpu_variant library source target body)
  get_filename_component(name ${source} NAME_WE)
  string(TOUPPER ${name} name)
  if(PRIMESEARCH_PORTABLE OR PRIMESEARCH_CPU_ARCH STREQUAL "none")
    return()
  endif()
  string(REGEX REPLACE "\\+vl[0-9]+" "" attribute "${target}")
  if(PRIMESEARCH_EMULATE_AVX512 AND PRIMESEARCH_CPU_ARCH STREQUAL "x86" AND target MATCHES "avx512")
    target_sources(${library} PRIVATE ${source})
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                 "CPU_TARGET=\"${target}\"" "CPU_ATTRIBUTE=\"\"" PRIMESEARCH_EMULATED_ROW)
    target_compile_definitions(${library} PUBLIC PRIMESEARCH_HAVE_${name}=1)
    return()
  endif()
  if(PRIMESEARCH_CPU_ARCH STREQUAL "x86")
    set(headers "#include <immintrin.h>")
  else()
    set(headers "#include <arm_neon.h>")
    if(attribute MATCHES "\\+sve")
      string(APPEND headers "\n#include <arm_sve.h>")
    endif()
  endif()
  check_cxx_source_compiles("
${headers}
__attribute__((target(\"${attribute}\"))) static double step(double r)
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
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                 "CPU_TARGET=\"${target}\"" "CPU_ATTRIBUTE=\"${attribute}\"")
    target_compile_definitions(${library} PUBLIC PRIMESEARCH_HAVE_${name}=1)
  endif()
endfunction()
