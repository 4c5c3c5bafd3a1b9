// The sizes each vector row of a table is picked for (its min_bits and
// max_bits, prime/variant.h): where it beats every row after it that runs
// on the same CPUs. One place for every operation, each crossover with how
// it was measured; the figures themselves are in doc/trial-division.md and
// doc/miller-rabin.md, from committed runs. A max_bits of SIZE_MAX means up
// to the row's own largest size, the bound of its exactness argument, which
// its file states. primesearch_kernels prints them all.
#pragma once

#include <cstddef>
#include <cstdint>

struct Crossover {
    const char* operation;  // as primesearch_kernels names it
    const char* row;
    size_t min_bits;
    size_t max_bits;
    const char* measured;
};

// The trial-division pass (prime/trial_division.h): BM_pass_ROW/BITS, the
// full pass on a survivor, pinned and run alternately.
inline constexpr Crossover PASS_IFMA_SIZES = {
    "trial-division pass", "ifma", 65, SIZE_MAX,
    "from 65 bits: at 64 bits and below the AVX2 pass's one-limb kernel, which needs no reduction step, "
    "was the faster (BM_pass_ifma and BM_pass_avx2 at 32 and 64 bits, doc/trial-division.md)"};
// No CPU with AVX-512F but no IFMA was at hand to time the AVX-512F pass:
// its lead over the AVX2 row, the same method at twice the width, is the
// cost model's (bench/cost_model.py). It takes the IFMA row's sizes, so
// that a CPU with IFMA keeps the AVX2 row's measured one-limb kernel and
// the row serves only CPUs without IFMA.
inline constexpr Crossover PASS_AVX512_SIZES = {
    "trial-division pass", "avx512", 65, SIZE_MAX,
    "from 65 bits, as the IFMA row: not timed (no CPU with AVX-512F at hand); ahead of the AVX2 row on "
    "skylake-avx512 and cascadelake in the cost model (bench/cost_model.py, doc/trial-division.md)"};
inline constexpr Crossover PASS_AVX2_SIZES = {
    "trial-division pass", "avx2", 0, SIZE_MAX,
    "every size: ahead of the portable pass at every size BM_pass_ROW measures (doc/trial-division.md)"};
// The aarch64 passes cannot be timed here: their order and sizes follow
// the cost model (bench/cost_model.py, llvm-mca on Neoverse N1, V1, V2 and
// A64FX), checked under qemu for their answers only.
inline constexpr Crossover PASS_SVE_SIZES = {
    "trial-division pass", "sve", 0, SIZE_MAX,
    "every size: ahead of the NEON and portable passes on every SVE CPU the cost model knows "
    "(bench/cost_model.py, doc/trial-division.md)"};
inline constexpr Crossover PASS_NEON_SIZES = {
    "trial-division pass", "neon", 0, SIZE_MAX,
    "every size: ahead of the portable pass on Neoverse N1 in the cost model; an SVE CPU takes the SVE "
    "pass first (bench/cost_model.py, doc/trial-division.md)"};

// The first round (prime/first_round.h): BM_first_round/ROW/BITS on a
// prime, pinned, five repetitions interleaved at random, medians.
inline constexpr Crossover FIRST_ROUND_IFMA_SIZES = {
    "first round", "ifma", 640, 16384,
    "from 640 bits, below which GMP's mpz_powm is as fast (BM_first_round/ifma against "
    "BM_first_round/portable, doc/miller-rabin.md), to 16384, the largest size measured; it serves up "
    "to 53090 bits, where only the cost model has it ahead of GMP"};

// The batched rounds (prime/rounds.h): BM_miller_rabin_prime/ROW/BITS (a
// prime's 128 rounds) and BM_powm_batch/ROW/BITS against BM_powm_gmp (per
// exponentiation), pinned, three repetitions interleaved at random.
inline constexpr Crossover ROUNDS_IFMA512_SIZES = {
    "batched rounds", "ifma512", 80, SIZE_MAX,
    "from 80 bits, where a prime's rounds in its batches overtake the one-round loop "
    "(BM_miller_rabin_prime/ifma512 against /portable); ahead of both 4-base rows and of GMP per "
    "exponentiation at every size measured, so up to its largest size (doc/miller-rabin.md)"};
inline constexpr Crossover ROUNDS_IFMA256_SIZES = {
    "batched rounds", "ifma256", 256, 32768,
    "where the 8-base row does not run: from 256 bits, where it overtakes the AVX2 row clearly per "
    "exponentiation, to 32768, where it is about even with GMP (BM_powm_batch/ifma256 against "
    "BM_powm_batch/avx2 and BM_powm_gmp, three runs, doc/miller-rabin.md)"};
// The AVX-512F row cannot be timed here (no AVX-512 on this machine): it
// takes the AVX2 row's sizes, on the same method with twice the lanes, until
// a CPU with AVX-512F measures its own.
inline constexpr Crossover ROUNDS_AVX512_SIZES = {
    "batched rounds", "avx512", 128, 12288,
    "the AVX2 row's sizes, not measured: no CPU with AVX-512F and without IFMA was at hand; the cost "
    "model (bench/cost_model.py, doc/miller-rabin.md) puts its inner loop ahead of the AVX2 row's on "
    "Skylake-SP and Cascade Lake, and the same method's fixed costs and GMP's subquadratic squaring bound "
    "it at both ends"};
inline constexpr Crossover ROUNDS_AVX2_SIZES = {
    "batched rounds", "avx2", 128, 12288,
    "where no AVX-512 row runs: from 128 bits, where a prime's rounds overtake the one-round loop "
    "(BM_miller_rabin_prime/avx2 against /portable), to 12288, above which GMP's subquadratic "
    "multiplication wins per exponentiation (BM_powm_batch/avx2 against BM_powm_gmp, doc/miller-rabin.md)"};

// The bitset's blocks to primes (prime/block_primes.h): the numbers are
// below 2^32 whatever the candidates, so every row serves every size.
inline constexpr Crossover BLOCK_PRIMES_VBMI2_SIZES = {
    "bitset blocks to primes", "vbmi2", 0, SIZE_MAX,
    "every size; ahead of the 32-bit compress on the table's blocks (clocks in a scratch copy of the "
    "build, doc/trial-division.md, before the clock)"};
inline constexpr Crossover BLOCK_PRIMES_AVX512_SIZES = {
    "bitset blocks to primes", "avx512", 0, SIZE_MAX,
    "every size; one compress per 16 bits in place of a table row per byte, not timed apart "
    "from the portable row"};
inline constexpr Crossover BLOCK_PRIMES_AVX2_SIZES = {
    "bitset blocks to primes", "avx2", 0, SIZE_MAX,
    "every size; ahead of the portable row on the table's blocks (BM_build_group_table, "
    "doc/trial-division.md)"};

// Every crossover, for primesearch_kernels.
inline constexpr const Crossover* CROSSOVERS[] = {
    &PASS_IFMA_SIZES,          &PASS_AVX512_SIZES,     &PASS_AVX2_SIZES,          &PASS_SVE_SIZES,
    &PASS_NEON_SIZES,          &FIRST_ROUND_IFMA_SIZES, &ROUNDS_IFMA512_SIZES,    &ROUNDS_IFMA256_SIZES,
    &ROUNDS_AVX512_SIZES,      &ROUNDS_AVX2_SIZES,     &BLOCK_PRIMES_VBMI2_SIZES, &BLOCK_PRIMES_AVX512_SIZES,
    &BLOCK_PRIMES_AVX2_SIZES,
};
