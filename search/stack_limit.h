// The stack a search needs on each thread that runs it. GMP keeps its
// temporaries on the stack (alloca) up to tens of KiB at a time, nested a few
// deep; a stack that cannot hold them ends the run by SIGSEGV, so a stack
// too small is refused before the search.
#pragma once

#include <cstddef>

// Enough for every size: 32 KiB was the least that held 16384-bit searches.
constexpr size_t SEARCH_STACK = 128 * 1024;

// The bytes of stack left below the caller's frame on the calling thread,
// or 0 when unknown. For the main thread glibc sizes the stack from its
// limit (ulimit -s) and the mapping below it.
size_t stack_left();

// The stack of each thread that Boost.Thread starts: glibc's default, sized
// from the stack limit when the process started. 0 when unknown.
size_t thread_stack_size();

// The stack of each thread of an OpenMP team but the first: OMP_STACKSIZE
// (or GOMP_STACKSIZE) read and applied as the runtime does it, else (also
// for a size the thread library refuses, which the runtime then ignores)
// the default of thread_stack_size(). 0 when unknown.
size_t team_stack_size();
