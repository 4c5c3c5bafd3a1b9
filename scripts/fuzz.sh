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
# libFuzzer's closing lines: "Done N runs in S second(s)" and its final stats.
log="$root/build/fuzz/last-run.log"
done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1)
runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
took=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
added=$(sed -nE 's/^stat::new_units_added: *([0-9]+)$/\1/p' "$log")
[[ -n "$runs" && -n "$took" ]] || { echo "fuzz: no final statistics in $log" >&2; exit 1; }
echo "fuzz: $runs runs in $took seconds, ${added:-0} new inputs, errors 0"
