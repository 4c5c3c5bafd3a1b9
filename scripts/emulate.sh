#!/usr/bin/env bash
# The AVX-512 rows on an x86-64 CPU without AVX-512: builds build/emulate
# with PRIMESEARCH_EMULATE_AVX512, where those rows run on plain-code
# intrinsics (prime/emulated_avx512.h) and the probe reports every AVX-512
# feature, then runs the tests that hold each row to its reference, the
# picks, the known answers of the searches and one answer across the
# methods.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" "$root/build/emulate" -DPRIMESEARCH_WERROR=ON -DPRIMESEARCH_EMULATE_AVX512=ON
cd "$root/build/emulate"
ctest --output-on-failure --no-tests=error -j "$(nproc)" \
  -R '^(Rows/|Cpu|PlainLoop|TrialDivisionDispatch|MillerRabin|SmallPrimes|Digits|Search(Simple|Threaded|Omp)\.|Methods/)'
