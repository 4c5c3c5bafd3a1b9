// Method omp: one parallel region of the runtime's default team size. The
// one unnamed critical section serialises the draw and the publication, so
// the team draws exactly the sequence that simple draws; tests run outside
// it on per-thread records. A thread that passes after another has set
// found still publishes: result holds the prime of the last publication.
#include "search/exhausted_memory.h"
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/random_state.h"
#include "prime/tester.h"

#include <atomic>
#include <new>

uint32_t search_omp(int seed, mpz_t result, int size)
{
    std::atomic<bool> found{false};
    uint32_t count = 0;
    RandomState candidate_state(seed);

#pragma omp parallel default(none) shared(found, count, candidate_state, result, size, seed)
    {
        // No exception may leave the region: memory a thread cannot get
        // ends the run here (search/exhausted_memory.h).
        try {
            Tester tester(seed);

            while (!found.load()) {
#pragma omp critical
                {
                    draw_candidate(tester.candidate, candidate_state, size);
                    ++count;
                }
                if (accepts_candidate(tester)) {
#pragma omp critical
                    {
                        found.store(true);
                        mpz_swap(result, tester.candidate);
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            end_with_exhausted_memory();
        }
    }

    return count;
}
