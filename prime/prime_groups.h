// The prime groups every trial-division pass reads: the primes of small_primes in
// ascending order, sixteen to a group, each group a 32-bit base (its first
// prime) and sixteen 16-bit offsets from it. 360091 groups of 36 bytes (13 MB) for the
// 5761454 primes; sixteen consecutive primes below 10^8 span at most
// 15 * WIDEST_PRIME_GAP, far below 2^16. The last group is padded with
// copies of the last prime, which change no answer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GROUP_PRIMES = 16;

// Every prime of the groups is below 2^PRIME_BITS: the exactness argument
// of every pass rests on it, and the sieve's bound is held to it
// (prime/small_primes.h).
constexpr unsigned PRIME_BITS = 27;
constexpr uint32_t PRIME_LIMIT = uint32_t{1} << PRIME_BITS;

// The widest gap between consecutive primes below WIDEST_GAP_BELOW, so that
// an offset within a group fits its 16 bits.
constexpr uint32_t WIDEST_PRIME_GAP = 220;
constexpr uint32_t WIDEST_GAP_BELOW = 100000000;
static_assert((GROUP_PRIMES - 1) * WIDEST_PRIME_GAP < (uint32_t{1} << 16), "a group's offsets fit 16 bits");

struct PrimeGroup {
    uint32_t base;
    uint16_t offset[GROUP_PRIMES];
};

struct PrimeGroups {
    const PrimeGroup* groups = nullptr;
    size_t group_count = 0;
};

extern PrimeGroups prime_groups;

// Rebuilds prime_groups from small_primes, in a mapping of its own released
// only by the next rebuild or at process exit. Throws std::bad_alloc.
void build_prime_groups();

// The same in steps, as the sieve makes the bitset (init_small_primes): start
// for a bitset of at most bits bits (throws std::bad_alloc), then its blocks
// in order from the first, then finish, which sets prime_groups.
void start_prime_groups(size_t bits);
void add_prime_group_blocks(const uint32_t* blocks, size_t count);
void finish_prime_groups();

// Lays out count primes (count > 0) into (count + 15) / 16 groups, the last
// padded with copies of the last prime, and returns that number: each prime
// at least the first of its group and less than 2^16 above it.
size_t fill_groups(PrimeGroup* groups, const uint32_t* primes, size_t count);
