// Huge-page aligned anonymous mappings for the trial-division tables. A
// mapping is made one huge page longer than asked, then trimmed at both
// ends to the aligned span, so that its start and length alone release it.
#include "prime/table_mapping.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t whole_huge_pages(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

}  // namespace

void* map_table(size_t bytes)
{
    const size_t span = whole_huge_pages(bytes == 0 ? 1 : bytes);
    void* const mapped = mmap(nullptr, span + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (first + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (start > first)
        munmap(mapped, start - first);
    if (const size_t tail = first + HUGE_PAGE - start; tail > 0)
        munmap(reinterpret_cast<void*>(start + span), tail);
    void* const aligned = reinterpret_cast<void*>(start);
    madvise(aligned, span, MADV_HUGEPAGE);
    return aligned;
}

void unmap_table(void* start, size_t bytes)
{
    if (start != nullptr)
        munmap(start, whole_huge_pages(bytes == 0 ? 1 : bytes));
}

void* remap_table(TableMapping& mapping, size_t bytes)
{
    unmap_table(mapping.start, mapping.bytes);
    mapping = TableMapping{};
    mapping.start = map_table(bytes);
    mapping.bytes = bytes;
    return mapping.start;
}

size_t most_primes(size_t bits)
{
    const double x = 2.0 * static_cast<double>(bits) + 3;
    return static_cast<size_t>(1.26 * x / std::log(x)) + 1;
}
