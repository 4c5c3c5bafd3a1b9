#!/bin/bash
# A Slurm batch job that finds one probable prime with method mpi, one MPI
# process per task of the allocation: --ntasks is the workers plus one, since
# rank 0 only hands out candidates, and it prints the report line and writes
# the prime. The options after the script go to primesearch as they are; rank
# 0 and seven workers:
#   sbatch --nodes=2 --ntasks=8 primesearch.sbatch size=2048 output=prime.txt
# Installed with the tool as share/doc/primesearch/primesearch.sbatch.
#
# Which build: PRIMESEARCH names the program (default: primesearch on PATH)
# and PRIMESEARCH_LAUNCHER how its processes start (default: mpiexec on
# PATH, which asks Slurm for the tasks; srun starts them through Slurm, with
# the PMI plugin of the build's MPI). Start each build with its own MPI's
# launcher, or srun:
#   Open MPI: PRIMESEARCH=primesearch-openmpi PRIMESEARCH_LAUNCHER=mpiexec.openmpi
#             or PRIMESEARCH_LAUNCHER="srun --mpi=pmix"
#   MPICH:    PRIMESEARCH=primesearch-mpich PRIMESEARCH_LAUNCHER=mpiexec.mpich
#             or PRIMESEARCH_LAUNCHER="srun --mpi=pmi2"
# sbatch passes the submitting shell's environment to the job, so set them
# on the sbatch command line or export them before it.
#
# Site settings: remove one '#' from a line to use it, and fill it in. Without
# --nodes and --ntasks, give them to sbatch; they default to one task.
#SBATCH --job-name=primesearch
#SBATCH --output=primesearch-%j.out
##SBATCH --nodes=2
##SBATCH --ntasks=4
##SBATCH --time=00:10:00
##SBATCH --partition=PARTITION
##SBATCH --account=ACCOUNT
set -eu
# The site's modules, where the MPI or the tool comes as one:
# module load openmpi primesearch
if [[ -z ${SLURM_JOB_ID:-} ]]; then
  echo "primesearch.sbatch: not in a Slurm allocation; submit it with sbatch" >&2
  exit 1
fi
# Open MPI's mpiexec will not start processes as root unless told so, and a
# job of root (in a container, on a test cluster) tells it; other launchers
# ignore these.
if [[ $(id -u) -eq 0 ]]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
# One process per task, however many CPUs the allocation holds; Slurm sets
# no SLURM_NTASKS for a job submitted without --ntasks, which has one task.
exec ${PRIMESEARCH_LAUNCHER:-mpiexec} -n "${SLURM_NTASKS:-1}" "${PRIMESEARCH:-primesearch}" method=mpi "$@"
