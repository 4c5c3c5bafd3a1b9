// Method simple: the one tester draws, counts and tests candidates in turn.
// Every other method is held to its answer (prime and count) for one worker.
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/random_state.h"
#include "prime/tester.h"

uint32_t search_simple(int seed, mpz_t result, int size)
{
    // The candidate state is made before the tester's base state.
    RandomState candidate_state(seed);
    Tester tester(seed);

    uint32_t count = 0;
    for (;;) {
        draw_candidate(tester.candidate, candidate_state, size);
        ++count;
        if (accepts_candidate(tester))
            break;
    }
    mpz_swap(tester.candidate, result);
    return count;
}
