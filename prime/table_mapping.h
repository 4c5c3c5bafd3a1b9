// Memory for the tables of trial division: one anonymous mapping per table,
// aligned to a huge page and advised into transparent huge pages where the
// system allows, since faulting in thousands of small pages costs more than
// filling them. Pages past what a table writes are never touched, so a
// generous size costs no memory.
#pragma once

#include <cstddef>

struct TableMapping {
    void* start = nullptr;
    size_t bytes = 0;
};

// Releases what mapping held and maps at least bytes of zeroed memory in its
// place; returns the aligned start. Throws std::bad_alloc when the system
// refuses, leaving mapping empty.
void* remap_table(TableMapping& mapping, size_t bytes);

// At most this many primes in a table of bits odd numbers: pi(x) < 1.26 x / ln x.
size_t most_primes(size_t bits);
