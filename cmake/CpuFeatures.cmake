# Whether the compiler builds code for a CPU feature one function at a time
# (the target attribute), so that one x86-64 binary carries each kernel
# beside the portable path and picks it when the CPU has the feature.
# On aarch64 the same holds with the Arm headers and GCC's "+feature"
# targets; on other CPUs the checks fail and only the portable paths are
# built: the scalar pass of trial division, GMP's exponentiation.
include(CheckCXXSourceCompiles)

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
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(headers "#include <arm_neon.h>\n#include <arm_sve.h>")
  else()
    set(headers "#include <immintrin.h>")
  endif()
  check_cxx_source_compiles("
${headers}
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
