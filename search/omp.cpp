// Method omp: one parallel region of the runtime's default team size. The
// one unnamed critical section serialises the draw and the publication, so
// the team draws exactly the sequence that simple draws; tests run outside
// it on per-thread records. A thread that passes after another has set
// found still publishes: result holds the prime of the last publication.
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/trial_division.h"

#include <atomic>

uint32_t search_omp(int seed, mpz_t result, int size)
{
    std::atomic<bool> found{false};
    uint32_t count = 0;
    gmp_randstate_t candidate_state;
    init_seeded_state(candidate_state, seed);

#pragma omp parallel default(none) shared(found, count, candidate_state, result, size, seed)
    {
        MillerRabin record;
        gmp_randstate_t base_state;
        init_seeded_state(base_state, seed);
        mpz_t candidate;
        mpz_init(candidate);

        while (!found.load()) {
#pragma omp critical
            {
                draw_candidate(candidate, candidate_state, size);
                ++count;
            }
            if (passes_trial_division(candidate) && miller_rabin(record, base_state, candidate)) {
#pragma omp critical
                {
                    found.store(true);
                    mpz_swap(result, candidate);
                }
            }
        }

        gmp_randclear(base_state);
        mpz_clear(candidate);
    }

    gmp_randclear(candidate_state);
    return count;
}
