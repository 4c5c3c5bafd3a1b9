// The launcher's count. Where launchers nest, the one nearest the process
// speaks first: Open MPI's mpiexec and MPICH's Hydra inside a Slurm
// allocation start their daemons through srun, which gives them a step of
// one task per host, while the processes themselves are counted by the MPI
// launcher's own variable. So the first of the variables below that is set
// decides, readable or not.
#include "search/launcher.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr const char* LAUNCHER_VARIABLES[] = {
    "OMPI_COMM_WORLD_SIZE",  // Open MPI's mpiexec
    "PMI_SIZE",              // MPICH's Hydra
    "SLURM_STEP_NUM_TASKS",  // srun, for the tasks of its step
};

// A positive decimal count and nothing else, or 0.
long read_count(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || count < 1)
        return 0;
    return count;
}

}  // namespace

long launcher_processes()
{
    for (const char* name : LAUNCHER_VARIABLES)
        if (const char* value = std::getenv(name))
            return read_count(value);
    return 0;
}

long launched_beyond(int world)
{
    if (world != 1)
        return 0;
    const long started = launcher_processes();
    return started > 1 ? started : 0;
}
