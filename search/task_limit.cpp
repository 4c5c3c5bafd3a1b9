// The system's task limit. A pool or team that does not fit would only fail
// after starting every thread that does, and each of those finishes its
// candidate before it stops: with threads=2147483647 that is tens of
// thousands of candidate tests.
#include "search/task_limit.h"

#include <cstdio>
#include <initializer_list>

long system_task_limit()
{
    long limit = 0;
    for (const char* path : {"/proc/sys/kernel/threads-max", "/proc/sys/kernel/pid_max"}) {
        std::FILE* file = std::fopen(path, "r");
        if (!file)
            continue;
        long value = 0;
        if (std::fscanf(file, "%ld", &value) == 1 && value > 0 && (limit == 0 || value < limit))
            limit = value;
        std::fclose(file);
    }
    return limit;
}
