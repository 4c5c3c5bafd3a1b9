// Every random state of a run: GMP's default generator (the Mersenne
// Twister) seeded with the run's seed, so any two fresh states of one run
// yield the same stream. RandomState owns one and releases it itself.
#pragma once

#include <gmp.h>

// gmp_randinit_default, then gmp_randseed_ui with seed. The caller releases
// the state with gmp_randclear.
void init_seeded_state(gmp_randstate_t state, int seed);

// A state made and seeded on construction, gmp_randclear on destruction,
// also while an exception unwinds its owner. Never copied.
struct RandomState {
    gmp_randstate_t state;

    explicit RandomState(int seed) { init_seeded_state(state, seed); }
    ~RandomState() { gmp_randclear(state); }
    RandomState(const RandomState&) = delete;
    RandomState& operator=(const RandomState&) = delete;

    // Passes wherever GMP takes a gmp_randstate_t.
    operator __gmp_randstate_struct*() { return state; }
};
