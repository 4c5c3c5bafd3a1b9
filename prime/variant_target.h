// What a file built for a CPU target (cmake/CpuFeatures.cmake gives it
// CPU_TARGET, the target list of its row) includes first: the intrinsics of
// the architecture and VARIANT_TARGET, the attribute that builds a function
// for CPU_TARGET while the rest of the tree stays plain. Only such files
// include it.
#pragma once

#include "prime/exact.h"

#ifndef CPU_TARGET
#error "only a file that cmake/CpuFeatures.cmake builds for a target includes this"
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#define VARIANT_TARGET __attribute__((target(CPU_TARGET)))
