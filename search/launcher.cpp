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

struct LauncherVariables {
    const char* processes;
    const char* rank;
};
constexpr LauncherVariables LAUNCHER_VARIABLES[] = {
    {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"},  // Open MPI's mpiexec
    {"PMI_SIZE", "PMI_RANK"},                          // MPICH's Hydra
    {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"},          // srun, for the tasks of its step
};

// A decimal number of at least least and nothing else, or -1.
long read_number(const char* text, long least)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < least)
        return -1;
    return number;
}

// The launcher nearest the process: the first whose count is set.
const LauncherVariables* nearest_launcher()
{
    for (const LauncherVariables& launcher : LAUNCHER_VARIABLES)
        if (std::getenv(launcher.processes))
            return &launcher;
    return nullptr;
}

}  // namespace

long launcher_processes()
{
    const LauncherVariables* launcher = nearest_launcher();
    const long count = launcher ? read_number(std::getenv(launcher->processes), 1) : -1;
    return count < 0 ? 0 : count;
}

long launcher_rank()
{
    if (launcher_processes() == 0)
        return -1;
    const char* rank = std::getenv(nearest_launcher()->rank);
    return rank ? read_number(rank, 0) : -1;
}

long launched_beyond(int world)
{
    if (world != 1)
        return 0;
    const long started = launcher_processes();
    return started > 1 ? started : 0;
}
