#!/usr/bin/env bash
# Builds and runs the test suite under sanitizers, each in its own tree:
# build/asan (AddressSanitizer + UndefinedBehaviorSanitizer, every test) and
# build/tsan (ThreadSanitizer, the thread-pool and OpenMP tests). The TSan tree
# is built by clang: GCC's libgomp is not built for TSan, which then cannot see
# its barriers and reports a race in every parallel region, whereas LLVM's
# libomp loads its Archer tool under TSan and tells TSan about them. TSan is
# told to ignore the runtime's own uninstrumented accesses, as Archer asks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build/asan" -DPRIMESEARCH_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE="address;undefined"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  ctest --output-on-failure -j "$jobs" -E '[Mm]pi|Unstartable')
# A run under a task limit cannot give LeakSanitizer the thread it starts at
# exit, so those runs go without the leak check.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1 \
  ctest --output-on-failure -j "$jobs" -R 'Unstartable')
# MPI jobs: Open MPI's own leaks are suppressed, which needs full stacks.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan-openmpi.supp":print_suppressions=0 \
  ctest --output-on-failure -j "$jobs" -R '[Mm]pi')

# Only the programs of the tests that run here are built.
cmake -S "$root" -B "$root/build/tsan" -DPRIMESEARCH_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE=thread >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target test_search_omp test_search_threaded >/dev/null
(cd "$root/build/tsan" &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
  ctest --output-on-failure -j "$jobs" -R 'Threaded|Omp')
