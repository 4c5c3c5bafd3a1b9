// The OpenMP team's check. GCC's libgomp starts a team by keeping one record
// per thread on the stack of the thread that enters the region (128 bytes
// each in GCC 12): 80000 threads need 10 MB, more than the usual 8 MB stack,
// and the run ends by SIGSEGV before any thread starts. A team beyond the
// system's tasks fails only after starting thousands of threads. Both are
// checked here, outside the region, which stays as it is; what the runtime
// reports itself (a thread it cannot create, memory it cannot get) ends the
// run cleanly with its own line and needs no check.
#include "search/omp_team.h"

#include "search/task_limit.h"

#include <omp.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>

namespace {

// Twice the record libgomp keeps per thread, for runtimes with larger ones,
// and room for the frames between here and the runtime's own.
constexpr size_t STACK_PER_THREAD = 256;
constexpr size_t STACK_RESERVE = 64 * 1024;

// The bytes of stack left below this frame on the calling thread, or 0 when
// unknown. For the main thread glibc sizes the stack from its limit and the
// mapping below it.
size_t stack_left()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* lowest = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    const char here = 0;
    if (!known || &here < static_cast<const char*>(lowest))
        return 0;
    return static_cast<size_t>(&here - static_cast<const char*>(lowest));
}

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
    const long task_limit = system_task_limit();
    if (task_limit != 0 && team >= task_limit)
        return EAGAIN;
    const size_t left = stack_left();
    if (left != 0 &&
        (left < STACK_RESERVE || static_cast<size_t>(team) > (left - STACK_RESERVE) / STACK_PER_THREAD))
        return ENOMEM;
    return 0;
}
