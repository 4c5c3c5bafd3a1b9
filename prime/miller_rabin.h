// The Miller-Rabin test with mr_rounds random bases drawn from the tester's
// own base state. A composite passes one round with probability at most 1/4.
// The first round runs alone (prime/first_round.h), since nearly every
// composite fails it; a candidate that passes gets the rest in batches on
// the row of prime/rounds.h picked for its size, with the same bases,
// verdict and base state left behind as the one-round loop, which stays
// beside it as the reference.
#pragma once

#include "prime/batch_powm.h"
#include "prime/rounds.h"

#include <gmp.h>

#include <cstdint>

// Rounds per candidate; the driver sets MR_ROUNDS before any search starts.
constexpr uint32_t MR_ROUNDS = 128;
extern uint32_t mr_rounds;

// The per-tester work record, reused for every candidate: n-1 = d * 2^s,
// the working value x of a round, and the batches' buffers. Never copied.
struct MillerRabin {
    uint32_t s;
    mpz_t n_minus_1;
    mpz_t d;
    mpz_t x;
    BatchPowm powm;

    MillerRabin()
    {
        mpz_init(n_minus_1);
        mpz_init(d);
        mpz_init(x);
    }
    ~MillerRabin()
    {
        mpz_clear(n_minus_1);
        mpz_clear(d);
        mpz_clear(x);
    }
    MillerRabin(const MillerRabin&) = delete;
    MillerRabin& operator=(const MillerRabin&) = delete;
};

// Prepares ctx for n (odd, > 2^31) and runs up to mr_rounds rounds,
// stopping at the first that fails. True when all pass.
bool miller_rabin(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The plain loop: mr_rounds calls of miller_rabin_round.
bool miller_rabin_reference(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The first round by miller_rabin_round, the rest on the row rounds
// (prime/rounds.h), whatever the size up to its largest_bits.
// Precondition: the CPU runs the row.
bool miller_rabin_with(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, const RoundsVariant& rounds);

// One round with a fresh base from state; ctx must be prepared for n.
bool miller_rabin_round(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The parts of a round, for tests that choose the base: prepare writes
// n-1 = d * 2^s into ctx; strong_probable_prime tests the base held in ctx.x
// (2 <= x <= n-1) and overwrites it.
void miller_rabin_prepare(MillerRabin& ctx, const mpz_t n);
bool strong_probable_prime(MillerRabin& ctx, const mpz_t n);
