// The one place where a candidate is accepted or rejected.
#include "prime/tester.h"

#include "prime/trial_division.h"

bool accepts_candidate(Tester& tester)
{
    return passes_trial_division(tester.candidate) &&
           miller_rabin(tester.record, tester.base_state, tester.candidate);
}
