// What this CPU and its operating system run, asked once. A variant of an
// operation is built for a target (the GCC target attribute its file is
// compiled with, a comma-separated list of features such as
// "avx512f,avx512ifma") and runs only where the CPU has every feature of
// that list and the OS saves the registers they use (the 256-bit state for
// AVX and later, the 512-bit and mask state for AVX-512). The same string
// names the target in CMake, in the source and here, so each list is
// written once.
#pragma once

// Whether code built for target runs here; the empty target (the portable
// code) runs everywhere, and a feature this file does not know runs nowhere.
bool cpu_runs(const char* target);
