// The table every trial-division pass reads: the primes of small_primes in
// ascending order, sixteen to a group, each group a 32-bit base (its first
// prime) and sixteen 16-bit offsets from it. 360091 groups of 36 bytes (13 MB) for the
// 5761454 primes; sixteen consecutive primes below 10^8 span at most
// 15 * 220 (the widest gap there), far below 2^16. The last group is padded
// with copies of the last prime, which change no answer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GROUP_PRIMES = 16;

struct PrimeGroup {
    uint32_t base;
    uint16_t offset[GROUP_PRIMES];
};

struct PassTable {
    const PrimeGroup* groups = nullptr;
    size_t group_count = 0;
};

extern PassTable pass_table;

// Rebuilds pass_table from small_primes, in a mapping of its own released
// only by the next rebuild or at process exit. Throws std::bad_alloc.
void build_pass_table();

// The same in steps, as the sieve makes the bitset (init_small_primes): start
// for a bitset of at most bits bits (throws std::bad_alloc), then its blocks
// in order from the first, then finish, which sets pass_table.
void start_pass_table(size_t bits);
void add_pass_table_blocks(const uint32_t* blocks, size_t count);
void finish_pass_table();

// Lays out count primes (count > 0) into (count + 15) / 16 groups, the last
// padded with copies of the last prime, and returns that number: each prime
// at least the first of its group and less than 2^16 above it.
size_t fill_groups(PrimeGroup* groups, const uint32_t* primes, size_t count);
