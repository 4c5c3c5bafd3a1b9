// Huge-page aligned anonymous mappings for the trial-division tables; each
// lives until the next rebuild of its table or process exit.
#include "prime/table_mapping.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

}  // namespace

void* remap_table(TableMapping& mapping, size_t bytes)
{
    if (mapping.start != nullptr)
        munmap(mapping.start, mapping.bytes);
    mapping.bytes = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE + HUGE_PAGE;
    mapping.start = mmap(nullptr, mapping.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping.start == MAP_FAILED) {
        mapping.start = nullptr;
        mapping.bytes = 0;
        throw std::bad_alloc();
    }
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping.start) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* aligned = reinterpret_cast<void*>(start);
    madvise(aligned, mapping.bytes - HUGE_PAGE, MADV_HUGEPAGE);
    return aligned;
}

size_t most_primes(size_t bits)
{
    const double x = 2.0 * static_cast<double>(bits) + 3;
    return static_cast<size_t>(1.26 * x / std::log(x)) + 1;
}
