#!/usr/bin/env bash
# A machine without GoogleTest, made by hiding it from CMake: the configure
# must pass, say once that the tests are off, and the whole build (the tool
# alone then) must build and run.
#   [EMULATOR=...] configure_without_gtest.sh SOURCE_DIR BUILD_DIR [cmake options...]
# BUILD_DIR keeps its objects between runs; only the configure starts afresh.
set -euo pipefail
source_dir=$1 build_dir=$2; shift 2
rm -f "$build_dir/CMakeCache.txt"
configure=$(cmake -S "$source_dir" -B "$build_dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@")
lines=$(grep -c '^-- Tests off: GoogleTest not found' <<<"$configure" || true)
if [[ $lines != 1 ]]; then
  echo "expected one status line saying the tests are off, got $lines:" >&2
  echo "$configure" >&2
  exit 1
fi
[[ ! -e "$build_dir/tests/CTestTestfile.cmake" ]] || { echo "tests configured without GoogleTest" >&2; exit 1; }
cmake --build "$build_dir" -j 2 >/dev/null
# EMULATOR: how a cross build's programs run here (empty for a native build).
${EMULATOR:-} "$build_dir/primesearch" method=simple size=32 seed=1 >/dev/null
