// The seeded random state shared by every method and tester.
#include "prime/random_state.h"

void init_seeded_state(gmp_randstate_t state, int seed)
{
    gmp_randinit_default(state);
    gmp_randseed_ui(state, static_cast<unsigned long>(seed));
}
