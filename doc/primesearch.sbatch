#!/bin/bash
# A Slurm batch job that finds one probable prime with method mpi, one MPI
# process per task of the allocation; rank 0 prints the report line and
# writes the prime. The options after the script go to primesearch as they are:
#   sbatch --nodes=2 --ntasks=8 doc/primesearch.sbatch size=2048 output=prime.txt
# PRIMESEARCH names the program (default: primesearch on PATH) and
# PRIMESEARCH_LAUNCHER how its processes start (default: Open MPI's mpiexec,
# which asks Slurm for the tasks; "srun --mpi=pmix" starts them through Slurm).
#SBATCH --job-name=primesearch
#SBATCH --nodes=2
#SBATCH --ntasks=4
#SBATCH --output=primesearch-%j.out
set -eu
# One process per task, however many CPUs the allocation holds.
exec ${PRIMESEARCH_LAUNCHER:-mpiexec} -n "$SLURM_NTASKS" "${PRIMESEARCH:-primesearch}" method=mpi "$@"
