#!/bin/bash
# A Slurm batch job that finds one probable prime with method mpi, one MPI
# process per task of the allocation: --ntasks is the workers plus one, since
# rank 0 only hands out candidates, and it prints the report line and writes
# the prime. The options after the script go to primesearch as they are; rank
# 0 and seven workers:
#   sbatch --nodes=2 --ntasks=8 primesearch.sbatch size=2048 output=prime.txt
# Installed with the tool as share/doc/primesearch/primesearch.sbatch.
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
