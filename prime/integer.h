// A GMP integer that releases itself: mpz_init on construction, mpz_clear on
// destruction, also while an exception unwinds its owner, so no exit path
// clears it by hand. Never copied; a value changes hands only by mpz_swap.
#pragma once

#include <gmp.h>

struct Integer {
    mpz_t value;

    Integer() { mpz_init(value); }
    ~Integer() { mpz_clear(value); }
    Integer(const Integer&) = delete;
    Integer& operator=(const Integer&) = delete;

    // Passes wherever GMP takes an mpz_t. GMP's macros (mpz_sgn) need value.
    operator mpz_ptr() { return value; }
    operator mpz_srcptr() const { return value; }
};
