// Jobs of the MPI launcher that the build found, for tests: its program, a
// job's environment, where a started process finds its rank, and the means
// to end every process a job left. MPICH's launcher starts its ranks under a
// proxy in a session of its own, so neither a process group nor the
// launcher's children reach them; a test process that is a child subreaper
// inherits whatever a job orphans and can end it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

extern const std::string MPI_LAUNCHER;        // the mpiexec of the build
extern const std::string MPI_IMPLEMENTATION;  // openmpi or mpich
// The launcher of the other implementation, empty where it is not installed.
extern const std::string OTHER_MPI_LAUNCHER;

// NAME=value entries for every job: root, more processes than cores, unbound.
std::vector<std::string> mpi_job_env();
// The same with every message sent over TCP on the loopback interface.
std::vector<std::string> mpi_tcp_job_env();
// A job's environment under the other implementation's launcher.
std::vector<std::string> other_mpi_job_env();

// The rank the launcher gave process pid, or -1 for a process that has none
// (the launcher itself, a proxy).
int rank_of(pid_t pid);
// Every process below pid, at any depth.
std::vector<pid_t> descendants_of(pid_t pid);
// The ranks below a launcher: descendants that have a rank.
std::vector<pid_t> ranks_below(pid_t launcher);

// Makes this process inherit the orphans of its descendants.
void become_subreaper();
// Kills every descendant of this process and reaps it; call when no child
// of the test itself is still wanted.
void end_every_descendant();
// Calls end_every_descendant when a test's scope ends, however it ends.
struct EveryDescendantEnded {
    EveryDescendantEnded() = default;
    EveryDescendantEnded(const EveryDescendantEnded&) = delete;
    EveryDescendantEnded& operator=(const EveryDescendantEnded&) = delete;
    ~EveryDescendantEnded() { end_every_descendant(); }
};
