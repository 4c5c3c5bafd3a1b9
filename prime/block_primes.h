// The primes of a run of the bitset's 32-bit blocks as numbers, in
// ascending order: the step of the table build that turns bits into the
// primes the groups of prime/pass_table.h hold. One table of rows, fastest
// first: AVX-512 with byte compress (prime/block_primes_vbmi2.cpp), AVX-512
// (prime/block_primes_avx512.cpp), then the portable row
// (prime/block_primes.cpp) that runs everywhere.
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

extern const BlockPrimesVariant* const BLOCK_PRIMES_ROWS[];
extern const size_t BLOCK_PRIMES_ROW_COUNT;

// The first row this CPU runs; asked once.
const BlockPrimesVariant& block_primes_row();
