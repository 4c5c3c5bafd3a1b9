// The OpenMP team's check. GCC's libgomp starts a team by keeping one record
// per thread on the stack of the thread that enters the region (128 bytes
// each in GCC 12): 80000 threads need 10 MB, more than the usual 8 MB stack,
// and the run ends by SIGSEGV before any thread starts. A team beyond the
// system's tasks fails only after starting thousands of threads. Both are
// checked here, outside the region, which stays as it is; what the runtime
// reports itself (a thread it cannot create, memory it cannot get) ends the
// run cleanly with its own line and needs no check.
#include "search/omp_team.h"

#include "search/stack_limit.h"
#include "search/task_limit.h"

#include <omp.h>

#include <cerrno>
#include <cstddef>

namespace {

// Twice the record libgomp keeps per thread, for runtimes with larger ones.
constexpr size_t STACK_PER_THREAD = 256;

}  // namespace

int omp_team_size()
{
    // The runtime keeps its default size as an unsigned long and hands back
    // an int: a size above INT_MAX comes back negative, and the region then
    // takes the thread limit.
    const int size = omp_get_max_threads();
    const int limit = omp_get_thread_limit();
    return size < 1 || size > limit ? limit : size;
}

int omp_team_error(int team)
{
    // With dynamic adjustment the runtime sizes the team to the processors.
    if (team <= 1 || omp_get_dynamic())
        return 0;
    if (const int error = thread_room_error(team - 1))
        return error;
    // The first thread searches too, below the records.
    const size_t left = stack_left();
    if (left != 0 && (left < SEARCH_STACK ||
                      static_cast<size_t>(team) > (left - SEARCH_STACK) / STACK_PER_THREAD))
        return ENOMEM;
    return 0;
}
