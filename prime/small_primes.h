// The table of every odd prime below SIEVE_BOUND: bit k of small_primes
// stands for the odd number 2k+3. 49999994 bits in 32-bit blocks (6250000
// bytes), 5761454 of them set, in memory advised into huge pages
// (prime/table_mapping.h). Written once by init_small_primes before any
// search starts; afterwards read without locks by every tester.
#pragma once

#include "prime/prime_groups.h"
#include "prime/table_mapping.h"

#include <boost/dynamic_bitset.hpp>
#include <cstdint>

constexpr uint32_t SIEVE_BOUND = 100000000;
static_assert(SIEVE_BOUND <= PRIME_LIMIT, "the passes take primes below 2^PRIME_BITS alone");
static_assert(SIEVE_BOUND <= WIDEST_GAP_BELOW, "a group's offsets rest on the widest prime gap below the bound");

extern boost::dynamic_bitset<uint32_t, TableAllocator<uint32_t>> small_primes;
// The largest prime in the table (99999989) once the table is built.
extern uint32_t small_prime_limit;

// Builds the table, sets small_prime_limit and derives the table that the
// passes of trial division read (prime/prime_groups.h).
void init_small_primes();

// The plain odd-only sieve that init_small_primes must match bit for bit:
// every odd i up to the bound, clearing its odd multiples from 3i.
void init_small_primes_reference();
