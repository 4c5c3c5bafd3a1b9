// What this CPU and its operating system run, asked once. A variant of an
// operation is built for a target (the compiler's target attribute its file
// is compiled with: on x86-64 a comma-separated list such as
// "avx512f,avx512ifma", on aarch64 extensions such as "+sve") and runs only
// where the CPU has every feature of that list and the OS saves the
// registers they use; a token vlN (aarch64) asks for SVE vectors of at
// least N bits, which only the probe checks. The same string names the
// target in CMake, in the source and here, so each list is written once. A test may put a set of
// features of its own in place of the probe's, to see what another CPU
// would pick.
#pragma once

#include <cstdint>
#include <string>

// A CPU's features by the compiler's names, comma-separated (only those the
// OS saves the state of), and its SVE vector length (0 without SVE).
struct CpuFeatures {
    std::string names;
    unsigned sve_bits = 0;
};

// The features in force: the probe's, read at first use, or a test's fake.
const CpuFeatures& cpu_features();

// Whether code built for target runs with the features in force; the empty
// target (the portable code) runs everywhere, and a feature the probe does
// not know runs nowhere.
bool cpu_runs(const char* target);

// For tests only, while no search runs: features (kept by the caller) in
// place of the probe's until the next call; nullptr restores the probe's.
void fake_cpu_features(const CpuFeatures* features);

// Changes with every fake_cpu_features, so that a table asks again.
uint32_t cpu_features_serial();
