// The end of a run without memory. Each thread that searches catches
// std::bad_alloc at its outermost frame and comes here, and so does GMP
// through the functions given to it, so no allocation of a search (GMP's
// integers, the tester's buffers, the messages of an MPI job) ends the run
// by std::terminate or abort. The ending takes no lock and no memory: write
// and _exit only.
#include "search/exhausted_memory.h"

#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char line[160];
size_t line_length = 0;
std::atomic<bool> ending{false};

void* allocate(size_t bytes)
{
    void* block = std::malloc(bytes);
    if (!block && bytes != 0)
        end_with_exhausted_memory();
    return block;
}

void* reallocate(void* block, size_t, size_t bytes)
{
    void* moved = std::realloc(block, bytes);
    if (!moved && bytes != 0)
        end_with_exhausted_memory();
    return moved;
}

void release(void* block, size_t)
{
    std::free(block);
}

}  // namespace

void prepare_for_exhausted_memory(int size)
{
    const int length = std::snprintf(line, sizeof line,
                                     "cannot hold the numbers of a %d-bit search: %s\n", size,
                                     std::strerror(ENOMEM));
    line_length = length > 0 ? std::min(static_cast<size_t>(length), sizeof line - 1) : 0;
    mp_set_memory_functions(allocate, reallocate, release);
}

void end_with_exhausted_memory()
{
    if (ending.exchange(true)) {
        for (;;)
            ::pause();
    }
    for (size_t written = 0; written < line_length;) {
        const ssize_t n = ::write(STDERR_FILENO, line + written, line_length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::_exit(1);
}
