#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs the option
# reader's for a bounded time: fuzz.sh [SECONDS], 60 by default. New inputs
# go to build/fuzz/corpus; the committed seeds in fuzz/corpus stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/scripts/install-deps.sh" test
cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DPRIMESEARCH_FUZZ=ON \
  -DPRIMESEARCH_TESTS=OFF -DPRIMESEARCH_WERROR=ON >/dev/null
cmake --build "$root/build/fuzz" --target fuzz_options -j "$(nproc)" >/dev/null
mkdir -p "$root/build/fuzz/corpus" "$root/build/fuzz/crashes"
"$root/build/fuzz/fuzz_options" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$root/fuzz/options.dict" \
  -artifact_prefix="$root/build/fuzz/crashes/" \
  "$root/build/fuzz/corpus" "$root/fuzz/corpus" 2>"$root/build/fuzz/last-run.log" || {
  tail -n 40 "$root/build/fuzz/last-run.log" >&2
  exit 1
}
