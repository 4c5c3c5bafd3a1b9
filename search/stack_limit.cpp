// Stack sizes, as the threads of a search will have them.
#include "search/stack_limit.h"

#include <pthread.h>

#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <optional>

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

size_t thread_stack_size()
{
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) != 0)
        return 0;
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return stack;
}

namespace {

// GCC's libgomp reads "number[unit]" with blanks around either, the unit
// one of B, K, M, G in either case and K when absent; anything else it
// ignores, with a warning, and reads the next variable. Nothing for a value
// it ignores.
std::optional<size_t> read_stack_size(const char* text)
{
    char* end = nullptr;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return std::nullopt;
    const unsigned long long number = std::strtoull(text, &end, 10);
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    unsigned shift = 10;
    switch (std::tolower(static_cast<unsigned char>(*end))) {
    case '\0': break;
    case 'b': shift = 0; ++end; break;
    case 'k': ++end; break;
    case 'm': shift = 20; ++end; break;
    case 'g': shift = 30; ++end; break;
    default: return std::nullopt;
    }
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != '\0' || number > (~0ull >> shift))
        return std::nullopt;
    return static_cast<size_t>(number << shift);
}

// Whether the thread library takes size as a thread's stack. The runtime
// sets the size it read just so, and keeps its default where the library
// refuses it (below 16 KiB on x86-64 glibc).
bool takes_stack_size(size_t size)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool taken = pthread_attr_setstacksize(&attributes, size) == 0;
    pthread_attr_destroy(&attributes);
    return taken;
}

}  // namespace

size_t team_stack_size()
{
    for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"})
        if (const char* value = std::getenv(name))
            if (const std::optional<size_t> size = read_stack_size(value))
                return takes_stack_size(*size) ? *size : thread_stack_size();
    return thread_stack_size();
}
