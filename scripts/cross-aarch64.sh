#!/usr/bin/env bash
# Cross-builds the tool and its tests for 64-bit Arm (build/aarch64) with
# cmake/aarch64-linux-gnu.cmake, and runs under qemu-aarch64 every known
# answer of tests/known-answers.txt with simple, threaded and omp on one
# worker and mpi with one worker process, then the tests that qemu can run.
# Ends with one line saying what passed.
#   cross-aarch64.sh [ctest options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test cross
sysroot=$root/build/sysroot-arm64
tree=$root/build/aarch64
cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DPRIMESEARCH_SYSROOT="$sysroot" -DMPI_HOME="$sysroot/usr/lib/aarch64-linux-gnu/openmpi" \
  -DPRIMESEARCH_WERROR=ON >/dev/null
cmake --build "$tree" -j "$(nproc)" >/dev/null
source "$tree/mpi-settings.sh"
emulator=(qemu-aarch64 -L "$sysroot")

failed=0 answers=0
prime=$(mktemp)
trap 'rm -f "$prime"' EXIT
while read -r seed size count expected; do
  [[ $seed == \#* || -z $seed ]] && continue
  for way in "simple" "threaded threads=1" "omp" "mpi"; do
    method=${way%% *} extra=()
    [[ $way == *" "* ]] && extra=("${way#* }")
    launch=()
    [[ $method == mpi ]] && launch=(env "${mpi_env[@]}" "$mpiexec" -n 2)
    out=$(OMP_NUM_THREADS=1 "${launch[@]}" "${emulator[@]}" "$tree/primesearch" method=$method \
          size=$size seed=$seed output="$prime" "${extra[@]}" </dev/null) || true
    if [[ $out == "processed $count numbers in "* && $(cat "$prime") == "$expected" ]]; then
      answers=$((answers + 1))
    else
      echo "cross-aarch64: $way, seed $seed, $size bits: '$out', not $count candidates to the known prime" >&2
      failed=1
    fi
  done
done <"$root/tests/known-answers.txt"

# Every test but those that start a program from inside an emulated one
# (the tool as a real process, an MPI job, a death test's re-run), which
# qemu cannot follow without binfmt_misc, the Slurm and namespace jobs, and
# packaging, which installs and runs the native build's program.
cd "$tree"
ctest --output-on-failure -j "$(nproc)" "$@" -E \
  '^(Cli|ExhaustedMemory|Faults|Limits|Methods/SearchMethod|MpiLauncher|ResultFile|SearchMpi|SearchThreadedFaults|TrialDivisionDispatch|mpi_netns|mpi_slurm|packaging)([.]|$)' \
  >"$tree/ctest.log" || { tail -n 30 "$tree/ctest.log" >&2; failed=1; }
summary=$(grep -E 'tests passed' "$tree/ctest.log" || true)
((failed == 0)) && echo "cross-aarch64: $answers known answers under qemu; $summary"
exit $failed
