// The primes of a run of the bitset's 32-bit blocks as numbers, in
// ascending order: the step of the table build that turns bits into the
// primes the groups of prime/prime_groups.h hold. One table of rows
// (prime/variant.h), fastest first: AVX-512 with byte compress
// (prime/block_primes_vbmi2.cpp), AVX-512 (prime/block_primes_avx512.cpp),
// AVX2 (prime/block_primes_avx2.cpp), then the portable row (prime/block_primes.cpp) that runs everywhere. The
// numbers are below 2^32 whatever the candidates' size, so every row serves
// every size, and a size passed to block_primes_row changes nothing.
#pragma once

#include "prime/variant.h"

#include <cstddef>
#include <cstdint>

// Writes the odd number of each set bit of blocks[0..count) to out, bit 0
// of blocks[0] standing for first, and returns how many it wrote; out has
// room for 32 * count + BLOCK_PRIMES_SLACK numbers, the slack being written
// over at will.
using BlockPrimesFunction = size_t (*)(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out);
using BlockPrimesVariant = Variant<BlockPrimesFunction>;
constexpr size_t BLOCK_PRIMES_SLACK = 16;

extern const BlockPrimesVariant BLOCK_PRIMES_VBMI2;     // AVX-512 VBMI2 byte compress
extern const BlockPrimesVariant BLOCK_PRIMES_AVX512;    // AVX-512 32-bit compress
extern const BlockPrimesVariant BLOCK_PRIMES_AVX2;      // AVX2: the byte table widened into one vector
extern const BlockPrimesVariant BLOCK_PRIMES_PORTABLE;  // a table of each byte's set bits

// The rows in the order they are tried, ending in BLOCK_PRIMES_PORTABLE.
extern const BlockPrimesVariant* const BLOCK_PRIMES_ROWS[];
extern const size_t BLOCK_PRIMES_ROW_COUNT;

// Whether this CPU runs row i of BLOCK_PRIMES_ROWS.
bool block_primes_row_runs(size_t i);
// The row the build of the prime groups takes.
const BlockPrimesVariant& block_primes_row(size_t bits);
// A row a test or benchmark picks in-process (one the CPU runs), or nullptr
// for the CPU's pick; written only before the table is built.
extern const BlockPrimesVariant* block_primes_choice;
