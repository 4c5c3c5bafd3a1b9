// Every random state of a run: GMP's default generator (the Mersenne
// Twister) seeded with the run's seed, so any two fresh states of one run
// yield the same stream. Its owner releases it with gmp_randclear.
#pragma once

#include <gmp.h>

// gmp_randinit_default, then gmp_randseed_ui with seed.
void init_seeded_state(gmp_randstate_t state, int seed);
