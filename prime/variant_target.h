// What a file built for a CPU target (cmake/CpuFeatures.cmake gives it
// CPU_TARGET, the target list of its row, and CPU_ATTRIBUTE, the same list
// as the compiler takes it) includes first: the intrinsics of the
// architecture and VARIANT_TARGET, the attribute that builds a function for
// the target while the rest of the tree stays plain. Only such files
// include it. A row built for emulation (PRIMESEARCH_EMULATE_AVX512) gets
// the intrinsics as plain code and no attribute.
#pragma once

#include "prime/exact.h"

#if !defined(CPU_TARGET) || !defined(CPU_ATTRIBUTE)
#error "only a file that cmake/CpuFeatures.cmake builds for a target includes this"
#endif

#if defined(PRIMESEARCH_EMULATED_ROW)
#include "prime/emulated_avx512.h"
#elif defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
// GCC declares the SVE intrinsics for functions of an SVE target in any
// file; clang 14 only in a file built for SVE as a whole.
#if defined(__ARM_FEATURE_SVE) || !defined(__clang__)
#include <arm_sve.h>
#endif
#endif

#if defined(PRIMESEARCH_EMULATED_ROW)
#define VARIANT_TARGET
#else
#define VARIANT_TARGET __attribute__((target(CPU_ATTRIBUTE)))
#endif
