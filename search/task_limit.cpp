// The limits on starting threads. The kernel's threads-max and pid_max bound
// the tasks of the whole system, and pids.max of the process's cgroup (and
// of each cgroup above it) its cgroup's; each is measured against the tasks
// that use it now. RLIMIT_NPROC bounds the tasks of the real user, unless
// the process is root; the user's other tasks are not counted, so a pool
// near that limit may still fail when it starts, and then ends in error.
// RLIMIT_AS must hold each thread's stack beside what is mapped now.
#include "search/task_limit.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool limits_read = false;
long task_room = LONG_MAX;   // tasks that can still start
long mapped_bytes = 0;       // the address space in use when read

// The first number in a file, or -1 (also for "max").
long read_number(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return -1;
    long value = -1;
    if (std::fscanf(file, "%ld", &value) != 1)
        value = -1;
    std::fclose(file);
    return value;
}

// The tasks of the system: the total of /proc/loadavg's running/total.
long system_tasks()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return -1;
    double load;
    long running = 0, total = -1;
    if (std::fscanf(file, "%lf %lf %lf %ld/%ld", &load, &load, &load, &running, &total) != 5)
        total = -1;
    std::fclose(file);
    return total;
}

void limit_room(long limit, long used)
{
    if (limit > 0 && used >= 0)
        task_room = std::min(task_room, std::max(0L, limit - used));
}

// pids.max against pids.current in the process's pids cgroup and every one
// above it, on cgroup v1 (a "pids" hierarchy) and v2 (the unified one).
void read_cgroup_limits()
{
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file)
        return;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) {
        std::string entry(line);
        if (!entry.empty() && entry.back() == '\n')
            entry.pop_back();
        const size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string path = entry.substr(second + 1);
        std::string root;
        if (controllers == "pids")
            root = "/sys/fs/cgroup/pids";
        else if (controllers.empty() && entry.compare(0, first, "0") == 0)
            root = "/sys/fs/cgroup";
        else
            continue;
        for (;;) {
            const std::string dir = root + (path == "/" ? "" : path);
            limit_room(read_number(dir + "/pids.max"), read_number(dir + "/pids.current"));
            if (path == "/" || path.empty())
                break;
            const size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    std::fclose(file);
}

// The stack each new thread maps, with its guard page.
long thread_stack_bytes()
{
    pthread_attr_t attributes;
    size_t stack = 0, guard = 0;
    if (pthread_getattr_default_np(&attributes) != 0)
        return 0;
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    return static_cast<long>(std::min<size_t>(stack + guard, LONG_MAX));
}

}  // namespace

void read_task_limits()
{
    if (limits_read)
        return;
    limits_read = true;
    const long tasks = system_tasks();
    limit_room(read_number("/proc/sys/kernel/threads-max"), tasks);
    limit_room(read_number("/proc/sys/kernel/pid_max"), tasks);
    read_cgroup_limits();
    const long pages = read_number("/proc/self/statm");
    if (pages > 0)
        mapped_bytes = pages * ::sysconf(_SC_PAGESIZE);
}

int thread_room_error(long threads)
{
    read_task_limits();
    if (threads <= 0)
        return 0;
    if (threads > task_room)
        return EAGAIN;
    rlimit limit;
    if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && static_cast<unsigned long long>(threads) >= limit.rlim_cur)
        return EAGAIN;  // this process's own task counts too
    const long stack = thread_stack_bytes();
    if (stack > 0 && ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const unsigned long long room =
            limit.rlim_cur > static_cast<unsigned long long>(mapped_bytes) ? limit.rlim_cur - mapped_bytes : 0;
        if (static_cast<unsigned long long>(threads) > room / static_cast<unsigned long long>(stack))
            return ENOMEM;
    }
    return 0;
}
