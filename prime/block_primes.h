// The primes of a run of the bitset's 32-bit blocks as numbers, in
// ascending order: the step of the table build that turns bits into the
// primes the groups of prime/prime_groups.h hold. One table of rows
// (prime/variant.h), fastest first: AVX-512 with byte compress
// (prime/block_primes_vbmi2.cpp), AVX-512 (prime/block_primes_avx512.cpp),
// AVX2 (prime/block_primes_avx2.cpp), then the portable row
// (prime/block_primes.cpp) that runs everywhere. The numbers are below 2^32
// whatever the candidates' size, so every row serves every size, and a size
// passed to block_primes_row changes nothing.
#pragma once

#include "prime/variant.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Writes the odd number of each set bit of blocks[0..count) to out, bit 0
// of blocks[0] standing for first, and returns how many it wrote; out has
// room for 32 * count + BLOCK_PRIMES_SLACK numbers, the slack being written
// over at will.
using BlockPrimesFunction = size_t (*)(const uint32_t* blocks, size_t count, uint32_t first, uint32_t* out);
using BlockPrimesVariant = Variant<BlockPrimesFunction>;
constexpr size_t BLOCK_PRIMES_SLACK = 16;

// For each byte value, 2i for each of its set bits i in ascending order
// (the distance of its number from the byte's first), then zeros; and how
// many bits are set: the table of the rows that take a byte at a time, in
// lanes of the width each reads.
template <typename Lane>
struct BytePositions {
    std::array<std::array<Lane, 8>, 256> positions{};
    std::array<uint8_t, 256> counts{};
};

template <typename Lane>
constexpr BytePositions<Lane> byte_positions()
{
    BytePositions<Lane> table;
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
            if ((byte >> bit) & 1u)
                table.positions[byte][table.counts[byte]++] = static_cast<Lane>(2 * bit);
    return table;
}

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
