#!/usr/bin/env bash
# Installs what is missing, builds the test tree and runs the whole suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" "$root/build/test" -DPRIMESEARCH_WERROR=ON
cd "$root/build/test"
ctest --output-on-failure --no-tests=error -j "$(nproc)"
