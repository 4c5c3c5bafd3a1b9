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
counts=$(mktemp)
trap 'rm -f "$counts"' EXIT

# sanitized_ctest TREE [ctest options...]: run in the current build tree; the
# output only on failure, the number of tests run noted under TREE.
sanitized_ctest() {
  local tree=$1 log; shift
  log=$(mktemp)
  if ! ctest --output-on-failure --no-tests=error -j "$jobs" "$@" >"$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"; return 1
  fi
  echo "$tree $(sed -nE 's/.*tests passed, 0 tests failed out of ([0-9]+)$/\1/p' "$log")" >>"$counts"
  rm -f "$log"
}
tests_in() { awk -v tree="$1" '$1 == tree { n += $2 } END { print n + 0 }' "$counts"; }

"$root/scripts/build.sh" "$root/build/asan" -DPRIMESEARCH_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE="address;undefined"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The stacks of 16 to 64 KiB that StacksTooSmall sets hold the tool's own
# frames, but not AddressSanitizer's larger ones: those runs overflow in the
# sanitizer before the tool can check its stack. Packaging's tests build and
# run trees of their own, without sanitizers.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  sanitized_ctest asan -E '[Mm]pi|Unstartable|ThreadsBeyondALimit|without_gtest|StacksTooSmall|^packaging[.]')
# A run under a task limit cannot give LeakSanitizer the thread it starts at
# exit, nor one without a free descriptor the /proc files it reads, so those
# runs go without the leak check.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1 \
  sanitized_ctest asan -R 'Unstartable|ThreadsBeyondALimit')
# MPI jobs: Open MPI's own leaks are suppressed, which needs full stacks.
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions="$root/scripts/lsan-openmpi.supp":print_suppressions=0 \
  sanitized_ctest asan -R '[Mm]pi')

# Only the programs of the tests that run here are built.
cmake -S "$root" -B "$root/build/tsan" -DPRIMESEARCH_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE=thread >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target test_search_omp test_search_threaded \
  test_search_methods >/dev/null
(cd "$root/build/tsan" &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
  sanitized_ctest tsan -R 'Threaded|Omp')
echo "sanitize: $(tests_in asan) tests under ASan+UBSan, $(tests_in tsan) under TSan, errors 0"
