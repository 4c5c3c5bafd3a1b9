// What the launcher of an MPI job says of it. Launchers tell each process
// they start how many they started; a process that MPI makes a world of one
// while its launcher started more was started by the launcher of another MPI
// than the one the program is built against, and would search on its own.
#pragma once

// The number of processes that the launcher of this process says it started,
// or 0 when none says: started by no launcher, or its variable absent or
// unreadable. Only the variables a launcher sets for the processes it starts
// count (Open MPI's mpiexec, MPICH's Hydra, Slurm's srun), never those of an
// allocation, whose batch script runs alone whatever its task count.
long launcher_processes();

// The rank that same launcher gave this process, or -1 when it says none.
long launcher_rank();

// For a world of world processes: the launcher's count when it started more
// processes than a world of one, else 0.
long launched_beyond(int world);

// Thrown by search_mpi, after MPI_Finalize, in place of a search in a world
// that its launcher disagrees with.
struct LauncherMismatch {
    int world;
    long started;
};
