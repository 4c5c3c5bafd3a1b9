#!/usr/bin/env bash
# MPI_Init and MPI_Finalize of a job of N processes on this host, under Open
# MPI and MPICH, each with its defaults and with settings that shorten the
# start-up; REPS jobs each, medians printed as CSV.
#   bench/mpi_startup/run.sh [N] [REPS]     (needs install-deps.sh mpich)
# Columns: implementation, settings, job wall seconds (launcher start to
# end), longest MPI_Init, longest MPI_Finalize.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
processes=${1:-16}
reps=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpicxx.openmpi -O2 -o "$work/openmpi" "$here/init_finalize.cpp"
mpicxx.mpich -O2 -o "$work/mpich" "$here/init_finalize.cpp"

# Root, more processes than cores and no binding, as the tests run jobs.
openmpi_base=(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
              OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_hwloc_base_binding_policy=none)
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# The settings measured, one per line: implementation, label, NAME=value...
settings=(
  "openmpi|defaults|${openmpi_base[*]}"
  "openmpi|--mca pml ob1 --mca btl self,vader --mca mtl ^ofi|${openmpi_base[*]} OMPI_MCA_pml=ob1 OMPI_MCA_btl=self,vader OMPI_MCA_mtl=^ofi"
  "mpich|defaults|HYDRA_BINDING=none"
  "mpich|UCX_TLS=self,sm|HYDRA_BINDING=none UCX_TLS=self,sm"
)

# run_once INDEX: one job of that setting, its figures appended to its files.
run_once() {
  local impl label env start
  IFS='|' read -r impl label env <<<"${settings[$1]}"
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  env $env timeout -k 5 60 "mpiexec.$impl" -n "$processes" "$work/$impl" >"$work/out"
  echo "$(date +%s.%N) - $start" | bc >>"$work/wall.$1"
  awk '$1 == "init" {print $2}' "$work/out" >>"$work/init.$1"
  awk '$1 == "finalize" {print $2}' "$work/out" | sort -g | tail -1 >>"$work/finalize.$1"
}

# Round by round, every setting once, so that the machine's load drifts
# over all of them alike.
for ((r = 0; r < reps; r++)); do
  for i in "${!settings[@]}"; do run_once "$i"; done
done
echo "implementation,settings,wall_s,init_s,finalize_s"
for i in "${!settings[@]}"; do
  IFS='|' read -r impl label _ <<<"${settings[$i]}"
  printf '%s,"%s",%.3f,%.3f,%.3f\n' "$impl" "$label" "$(median <"$work/wall.$i")" \
    "$(median <"$work/init.$i")" "$(median <"$work/finalize.$i")"
done
