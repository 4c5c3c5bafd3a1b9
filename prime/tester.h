// A tester of the search: whatever runs the test loop (simple's loop, one
// thread of threaded or omp, one mpi worker). Each owns its Miller-Rabin
// record, its base state and its candidate, and shares none of them; the
// small-prime table and mr_rounds it only reads. Everything a tester owns is
// made when it is constructed and released when it goes, in reverse order.
#pragma once

#include "prime/integer.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"

struct Tester {
    MillerRabin record;
    RandomState base_state;  // the Miller-Rabin bases, seeded with the run's seed
    Integer candidate;

    explicit Tester(int seed) : base_state(seed) {}
};

// Whether the tester's candidate is accepted: trial division first, and only
// a survivor takes bases from the base state for mr_rounds Miller-Rabin rounds.
bool accepts_candidate(Tester& tester);
