#!/usr/bin/env bash
# Builds and runs the test suite under sanitizers, each in its own tree:
# build/asan (AddressSanitizer + UndefinedBehaviorSanitizer, every test) and
# build/tsan (ThreadSanitizer, the thread-pool tests only). The OpenMP tests
# stay out of TSan: Debian's libgomp is not built with TSan, so TSan cannot
# see its barriers and reports races in every parallel region.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build/asan" -DPRIMESEARCH_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE="address;undefined"
(cd "$root/build/asan" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")

"$root/scripts/build.sh" "$root/build/tsan" -DPRIMESEARCH_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRIMESEARCH_SANITIZE=thread
(cd "$root/build/tsan" &&
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" -R '[Tt]hreaded')
