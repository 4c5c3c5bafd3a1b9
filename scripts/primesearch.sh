#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs one search.
# With no arguments: method=simple size=256. Otherwise the arguments are
# the tool's own options, e.g. method=threaded size=1024 threads=4.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DPRIMESEARCH_TESTS=OFF
(($# == 0)) && set -- method=simple size=256
exec "$root/build/release/primesearch" "$@"
