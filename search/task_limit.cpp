// The limits on starting threads. The kernel's threads-max and pid_max bound
// the tasks of the whole system, and pids.max of the process's cgroup (and
// of each cgroup above it) its cgroup's; each is measured against the tasks
// that use it now. RLIMIT_NPROC bounds the tasks of the real user, unless
// the process is root; the user's other tasks are not counted, so a pool
// near that limit may still fail when it starts, and then ends in error.
// RLIMIT_AS must hold each thread's stack beside what is mapped now.
#include "search/task_limit.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool limits_read = false;
long task_room = LONG_MAX;  // tasks that can still start
long mapped_bytes = 0;      // the address space in use when read
long page_bytes = 4096;

// One file at a time, read into a buffer of the process's own rather than
// the stack: the limits are read first thing, when a stack too small for
// the search (refused later, in one line) must still hold this.
char text[4096];

// The file's start as text, empty when it cannot be read.
const char* read_text(const std::string& path)
{
    text[0] = '\0';
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    size_t length = 0;
    for (ssize_t n; length < sizeof text - 1 &&
                    (n = ::read(fd, text + length, sizeof text - 1 - length)) > 0;)
        length += static_cast<size_t>(n);
    text[length] = '\0';
    ::close(fd);
    return text;
}

// The first number in a file, or -1 (also for "max").
long read_number(const std::string& path)
{
    const char* start = read_text(path);
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    return end == start ? -1 : value;
}

// The tasks of the system: the total of /proc/loadavg's running/total.
long system_tasks()
{
    const char* slash = std::strchr(read_text("/proc/loadavg"), '/');
    if (!slash)
        return -1;
    char* end = nullptr;
    const long total = std::strtol(slash + 1, &end, 10);
    return end == slash + 1 ? -1 : total;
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
    const std::string cgroups = read_text("/proc/self/cgroup");
    size_t at = 0;
    while (at < cgroups.size()) {
        size_t end = cgroups.find('\n', at);
        if (end == std::string::npos)
            end = cgroups.size();
        const std::string entry = cgroups.substr(at, end - at);
        at = end + 1;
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
    page_bytes = ::sysconf(_SC_PAGESIZE);
    const long pages = read_number("/proc/self/statm");
    if (pages > 0)
        mapped_bytes = pages * page_bytes;
}

namespace {

// The address space in use now: the table of small primes, built since the
// limits were read, takes tens of MB. The reading at start-up where no
// descriptor is left to read it again.
long mapped_now()
{
    const long pages = read_number("/proc/self/statm");
    return pages > 0 ? pages * page_bytes : mapped_bytes;
}

}  // namespace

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
        const unsigned long long mapped = static_cast<unsigned long long>(mapped_now());
        const unsigned long long room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
        if (static_cast<unsigned long long>(threads) > room / static_cast<unsigned long long>(stack))
            return ENOMEM;
    }
    return 0;
}
