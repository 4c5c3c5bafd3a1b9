// The table of the scalar pass: the primes of small_primes in ascending
// order, two to a record, with the constant that the pass needs for their
// product. Derived from small_primes by
// init_small_primes before any search starts and only read afterwards:
// 2880727 records of 16 bytes (46 MB), in transparent huge pages where the
// system allows, since faulting in 11000 small pages costs more than
// computing the records.
#pragma once

#include <cstddef>
#include <cstdint>

// Two consecutive primes of the table, p1 < p2 (both below 2^27, so their
// product m is below 2^54), and -m^-1 mod 2^64.
struct PrimePair {
    uint32_t p1;
    uint32_t p2;
    uint64_t neg_inverse;
};

struct ScalarTable {
    PrimePair* pairs = nullptr;
    size_t pair_count = 0;
    // The last prime of the table when their number is odd, else 0.
    uint32_t odd_prime = 0;
};

extern ScalarTable scalar_table;

// Rebuilds scalar_table from small_primes, in a mapping of its own released
// only by the next rebuild or at process exit.
void build_scalar_table();
