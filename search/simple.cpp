// Method simple: the one tester draws, counts and tests candidates in turn.
// Every other method is held to its answer (prime and count) for one worker.
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/trial_division.h"

uint32_t search_simple(int seed, mpz_t result, int size)
{
    MillerRabin record;
    gmp_randstate_t candidate_state;
    init_seeded_state(candidate_state, seed);
    gmp_randstate_t base_state;
    init_seeded_state(base_state, seed);
    mpz_t candidate;
    mpz_init(candidate);

    uint32_t count = 0;
    for (;;) {
        draw_candidate(candidate, candidate_state, size);
        ++count;
        if (passes_trial_division(candidate) && miller_rabin(record, base_state, candidate))
            break;
    }
    mpz_swap(candidate, result);

    gmp_randclear(candidate_state);
    gmp_randclear(base_state);
    mpz_clear(candidate);
    return count;
}
