#!/usr/bin/env bash
# Configures the project beside this script with a compiler wrapper of one
# MPI and a launcher of the other, both ways round: each must fail with one
# line that names both programs and both implementations. The same pairs
# matched must configure. Exits 77 where Open MPI and MPICH are not both
# installed (install-deps.sh mpich).
#   check.sh WORK_DIR [CMAKE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${1:?usage: check.sh WORK_DIR}/mpi-configure.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake=${2:-cmake}
for p in mpicxx.openmpi mpiexec.openmpi mpicxx.mpich mpiexec.mpich; do
  command -v "$p" >/dev/null || { echo "skipped: no $p (install-deps.sh mpich)"; exit 77; }
done
declare -A name=([openmpi]="Open MPI" [mpich]=MPICH)
failed=0
configure() {  # configure LIBRARY LAUNCHER: cmake's status; its stderr in $work/err
  rm -rf "$work/tree"
  "$cmake" -S "$here" -B "$work/tree" -DMPI_CXX_COMPILER="$(command -v "mpicxx.$1")" \
    -DMPIEXEC_EXECUTABLE="$(command -v "mpiexec.$2")" >/dev/null 2>"$work/err"
}
for library in openmpi mpich; do
  for launcher in openmpi mpich; do
    if [[ $library == "$launcher" ]]; then
      configure "$library" "$launcher" || { echo "FAILED: $library matched does not configure"; cat "$work/err"; failed=1; }
      continue
    fi
    if configure "$library" "$launcher"; then
      echo "FAILED: $library library with the $launcher launcher configures"; failed=1; continue
    fi
    lines=$(grep -F "mpicxx.$library" "$work/err" | grep -F "mpiexec.$launcher" |
      grep -F "${name[$library]}" | grep -cF "${name[$launcher]}" || true)
    if [[ $lines -ne 1 ]]; then
      echo "FAILED: $library library with the $launcher launcher: no one line naming both"
      cat "$work/err"; failed=1
    else
      echo "ok: $library library with the $launcher launcher: $(grep -F "mpiexec.$launcher" "$work/err")"
    fi
  done
done
exit $failed
