#!/usr/bin/env bash
# Configures the project beside this script with a compiler wrapper of one
# MPI and a launcher of the other, both ways round: each must fail with one
# line that names both programs and both implementations. The same pairs
# matched must configure, and so must either wrapper with Slurm's srun, the
# configure saying which MPI it took and srun's plugin for it. Exits 77 where
# Open MPI and MPICH are not both installed (install-deps.sh mpich).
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
configure() {  # configure LIBRARY LAUNCHER-PATH: cmake's status; stdout in $work/out, stderr in $work/err
  rm -rf "$work/tree"
  "$cmake" -S "$here" -B "$work/tree" -DMPI_CXX_COMPILER="$(command -v "mpicxx.$1")" \
    -DMPIEXEC_EXECUTABLE="$2" >"$work/out" 2>"$work/err"
}
for library in openmpi mpich; do
  for launcher in openmpi mpich; do
    if [[ $library == "$launcher" ]]; then
      configure "$library" "$(command -v "mpiexec.$launcher")" || { echo "FAILED: $library matched does not configure"; cat "$work/err"; failed=1; }
      continue
    fi
    if configure "$library" "$(command -v "mpiexec.$launcher")"; then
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
declare -A plugin=([openmpi]=pmix [mpich]=pmi2)
srun=$(command -v srun || true)
for library in openmpi mpich; do
  [[ -n $srun ]] || { echo "skipped: srun with either MPI (no srun; install-deps.sh test)"; break; }
  said="MPI: ${name[$library]} (from $(command -v "mpicxx.$library")), launched by $srun through Slurm's ${plugin[$library]} plugin (srun --mpi=${plugin[$library]})"
  if ! configure "$library" "$srun"; then
    echo "FAILED: $library library with srun does not configure"; cat "$work/err"; failed=1
  elif ! grep -qxF -- "-- $said" "$work/out"; then
    echo "FAILED: $library library with srun: no line '$said'"; cat "$work/out"; failed=1
  elif ! grep -qx "mpi_env=(.* SLURM_MPI_TYPE=${plugin[$library]})" "$work/tree/mpi-settings.sh"; then
    echo "FAILED: $library library with srun: jobs not started with srun's ${plugin[$library]} plugin"; failed=1
  else
    echo "ok: $library library with srun: $said"
  fi
done
exit $failed
