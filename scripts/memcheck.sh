#!/usr/bin/env bash
# One short search of each method under valgrind memcheck, on the test tree
# (scripts/test.sh builds it): any memory error or definite leak fails.
# Memcheck runs a program some 20 to 50 times slower, so the size is small.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
tool="$root/build/test/primesearch"
[[ -x "$tool" ]] || "$root/scripts/build.sh" "$root/build/test" -DPRIMESEARCH_WERROR=ON
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite)
options=(size=64 seed=1)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

passed=()
check() {  # check NAME COMMAND...: the command must end with status 0
  local name=$1; shift
  if ! "$@" >"$out/$name.out" 2>"$out/$name.err"; then
    echo "memcheck $name failed:" >&2; cat "$out/$name.err" >&2; return 1
  fi
  [[ -s "$out/$name.prime" ]] || { echo "memcheck $name: no prime written" >&2; return 1; }
  passed+=("$name")
}

check simple "${memcheck[@]}" "$tool" method=simple "${options[@]}" output="$out/simple.prime"
OMP_NUM_THREADS=2 check omp "${memcheck[@]}" "$tool" method=omp "${options[@]}" \
  output="$out/omp.prime"
check threaded "${memcheck[@]}" "$tool" method=threaded threads=2 "${options[@]}" \
  output="$out/threaded.prime"
# The job starts with the launcher and settings of the test tree's MPI (Open
# MPI). What Open MPI itself leaks or sends uninitialised is suppressed; long
# stacks let the suppressions find the MPI frame under deep library calls.
# shellcheck source=/dev/null
source "$root/build/test/mpi-settings.sh"
export "${mpi_env[@]}"
check mpi "$mpiexec" -n 3 "${memcheck[@]}" --num-callers=50 \
  --suppressions=/usr/share/openmpi/openmpi-valgrind.supp \
  --suppressions="$root/scripts/memcheck-openmpi.supp" \
  "$tool" method=mpi "${options[@]}" output="$out/mpi.prime"
echo "memcheck: ${#passed[@]} searches under valgrind (${passed[*]}), errors 0"
