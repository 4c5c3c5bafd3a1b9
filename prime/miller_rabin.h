// The Miller-Rabin test with mr_rounds random bases drawn from the tester's
// own base state. A composite passes one round with probability at most 1/4.
// The first round runs alone on GMP, since nearly every composite fails it;
// a candidate that passes gets the rest in batches of four on the vector
// exponentiation (prime/vector_powm.h) where the CPU has AVX-512 IFMA or
// AVX2 and the size pays, with the same bases, verdict and base state left
// behind as the one-round loop, which stays beside it as the reference.
#pragma once

#include "prime/vector_powm.h"

#include <gmp.h>

#include <cstdint>

// Rounds per candidate; the driver sets MR_ROUNDS before any search starts.
constexpr uint32_t MR_ROUNDS = 128;
extern uint32_t mr_rounds;

// The per-tester work record, reused for every candidate: n-1 = d * 2^s,
// the working value x of a round, and the vector kernel's buffers. Never
// copied.
struct MillerRabin {
    uint32_t s;
    mpz_t n_minus_1;
    mpz_t d;
    mpz_t x;
    VectorPowm powm;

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

// The fastest kernel that may take the rounds, the fastest this CPU runs
// (IFMA, then AVX2), or none when the CPU has neither or the build forces
// GMP (-DPRIMESEARCH_GMP_POWM=ON); outside its sizes a slower kernel the
// CPU runs takes them where its own sizes hold n. Fixed at start-up.
struct RoundsKernel {
    bool vector;
    PowmKernel kernel;
};
extern const RoundsKernel ROUNDS_KERNEL;
// The one miller_rabin uses, ROUNDS_KERNEL unless a test picks another the
// CPU runs (or none, GMP's path) in the same binary; written only before any
// search starts.
extern RoundsKernel rounds_kernel;
// The sizes of n, in bits, from which and up to which a kernel's batches
// beat mpz_powm (doc/miller-rabin.md): below, a batch's fixed costs
// outweigh its gain; above, GMP's subquadratic multiplication wins. From
// 128 to 255 bits AVX2's batches beat IFMA's.
constexpr size_t AVX2_POWM_MIN_BITS = 128;
constexpr size_t AVX2_POWM_MAX_BITS = 12288;
constexpr size_t IFMA_POWM_MIN_BITS = 256;
constexpr size_t IFMA_POWM_MAX_BITS = 32768;

// Prepares ctx for n (odd, > 2^31) and runs up to mr_rounds rounds,
// stopping at the first that fails. True when all pass.
bool miller_rabin(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The plain loop: mr_rounds calls of miller_rabin_round.
bool miller_rabin_reference(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The first round by miller_rabin_round, the rest in batches of four on the
// vector kernel named, whatever the size (within the kernel's largest).
// Precondition: cpu_runs_powm_kernel(kernel).
bool miller_rabin_batched(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n, PowmKernel kernel);

// One round with a fresh base from state; ctx must be prepared for n.
bool miller_rabin_round(MillerRabin& ctx, gmp_randstate_t state, const mpz_t n);

// The parts of a round, for tests that choose the base: prepare writes
// n-1 = d * 2^s into ctx; strong_probable_prime tests the base held in ctx.x
// (2 <= x <= n-1) and overwrites it.
void miller_rabin_prepare(MillerRabin& ctx, const mpz_t n);
bool strong_probable_prime(MillerRabin& ctx, const mpz_t n);
