#!/usr/bin/env bash
# The MPI tests against MPICH as well: a second tree of the same checkout,
# build/mpich, configured with PRIMESEARCH_MPI=mpich, builds only what those
# tests run, and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test mpich
cmake -S "$root" -B "$root/build/mpich" -DPRIMESEARCH_WERROR=ON -DPRIMESEARCH_MPI=mpich >/dev/null
cmake --build "$root/build/mpich" -j "$(nproc)" --target primesearch mpi_roles bounded_job \
  test_search_mpi test_search_methods test_mpi_protocol test_faults test_mpi_launcher \
  mpi_peer test_mpi_malformed test_mpi_job test_result_file test_mpi_module >/dev/null
cd "$root/build/mpich"
ctest --output-on-failure -j "$(nproc)" -R '[Mm]pi|LargestSize' -E 'mpi_slurm|NOT_BUILT'
