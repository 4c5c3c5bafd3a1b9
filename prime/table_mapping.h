// Memory for the tables of trial division: anonymous mappings aligned to a
// huge page and advised into transparent huge pages where the system
// allows, since faulting in thousands of small pages costs more than
// filling them. Pages past what a table writes are never touched, so a
// generous size costs no memory.
#pragma once

#include <cstddef>
#include <new>

// Maps at least bytes of zeroed memory, its start aligned to a huge page;
// throws std::bad_alloc when the system refuses. unmap_table(start, bytes)
// releases it.
void* map_table(size_t bytes);
void unmap_table(void* start, size_t bytes);

struct TableMapping {
    void* start = nullptr;
    size_t bytes = 0;
};

// Releases what mapping held and maps at least bytes in its place; returns
// the start. Throws std::bad_alloc, leaving mapping empty.
void* remap_table(TableMapping& mapping, size_t bytes);

// An allocator of such mappings, one for each allocation, for a container
// of a table's size such as the bitset of small primes. Given a place to
// note it, it writes there the start of each allocation it makes, so that
// the maker of the container can fill the container's memory in place.
template <typename T>
struct TableAllocator {
    using value_type = T;
    T** noted = nullptr;

    TableAllocator() = default;
    explicit TableAllocator(T** place) noexcept : noted(place) {}
    template <typename U>
    TableAllocator(const TableAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        T* const start = static_cast<T*>(map_table(n * sizeof(T)));
        if (noted != nullptr)
            *noted = start;
        return start;
    }
    void deallocate(T* p, size_t n) noexcept { unmap_table(p, n * sizeof(T)); }
};

// Every allocation is a mapping of its own, so any one releases another's.
template <typename T, typename U>
bool operator==(const TableAllocator<T>&, const TableAllocator<U>&)
{
    return true;
}
template <typename T, typename U>
bool operator!=(const TableAllocator<T>&, const TableAllocator<U>&)
{
    return false;
}

// At most this many primes in a table of bits odd numbers: pi(x) < 1.26 x / ln x.
size_t most_primes(size_t bits);
