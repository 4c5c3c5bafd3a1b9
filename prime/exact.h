// Included by every file whose arithmetic is argued exact at its top: the
// arguments assume IEEE rounding to nearest and the language's integer
// rules, which -ffast-math and its kin give up.
#pragma once

#ifdef __FAST_MATH__
#error "the exactness arguments need IEEE rounding: build without -ffast-math"
#endif
