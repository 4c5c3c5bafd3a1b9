// Derives the groups of the passes from blocks of the bitset handed over in
// order: the sieve hands over each segment while it is in the L1 cache, and
// a rebuild reads the bitset. The blocks give their primes
// (prime/block_primes.h) into a small buffer from which every 16 primes
// make a group.
#include "prime/prime_groups.h"

#include "prime/block_primes.h"
#include "prime/small_primes.h"
#include "prime/table_mapping.h"

#include <boost/iterator/function_output_iterator.hpp>
#include <algorithm>
#include <cstring>

PrimeGroups prime_groups;

namespace {

TableMapping mapping;

typedef uint32_t Eight __attribute__((vector_size(32)));
typedef uint16_t EightOffsets __attribute__((vector_size(16)));

// Primes are flushed into groups once this many are held; blocks are
// turned into primes RUN at a time.
constexpr size_t FLUSH_AT = 4096;
constexpr size_t RUN = 64;

// The groups being built from the blocks handed over so far.
struct Builder {
    BlockPrimesFunction block_primes = nullptr;
    PrimeGroup* groups = nullptr;
    size_t group_count = 0;
    uint32_t held[FLUSH_AT + 32 * RUN + BLOCK_PRIMES_SLACK];
    size_t count = 0;
    uint32_t number = 3;  // the odd number of the next block's bit 0
};

Builder builder;

// Writes count / 16 whole groups of primes; returns how many.
size_t write_groups(PrimeGroup* out, const uint32_t* primes, size_t count)
{
    const size_t whole = count / GROUP_PRIMES;
    for (size_t g = 0; g < whole; ++g) {
        const uint32_t* p = primes + g * GROUP_PRIMES;
        out[g].base = p[0];
        for (size_t half = 0; half < 2; ++half) {
            Eight wide;
            std::memcpy(&wide, p + 8 * half, sizeof wide);
            wide -= p[0];
            const EightOffsets offsets = __builtin_convertvector(wide, EightOffsets);
            std::memcpy(&out[g].offset[8 * half], &offsets, sizeof offsets);
        }
    }
    return whole;
}

}  // namespace

size_t fill_groups(PrimeGroup* groups, const uint32_t* primes, size_t count)
{
    const size_t whole = write_groups(groups, primes, count);
    const size_t rest = count - whole * GROUP_PRIMES;
    if (rest == 0)
        return whole;
    // The last group, padded with copies of the last prime.
    uint32_t tail[GROUP_PRIMES];
    for (size_t i = 0; i < GROUP_PRIMES; ++i)
        tail[i] = primes[whole * GROUP_PRIMES + std::min(i, rest - 1)];
    write_groups(groups + whole, tail, GROUP_PRIMES);
    return whole + 1;
}

void start_prime_groups(size_t bits)
{
    const size_t most = most_primes(bits) / GROUP_PRIMES + 2;
    builder.groups = static_cast<PrimeGroup*>(remap_table(mapping, most * sizeof(PrimeGroup)));
    builder.block_primes = block_primes_row(0).function;
    builder.group_count = 0;
    builder.count = 0;
    builder.number = 3;
}

void add_prime_group_blocks(const uint32_t* blocks, size_t count)
{
    for (size_t i = 0; i < count; i += RUN) {
        const size_t run = std::min(RUN, count - i);
        builder.count += builder.block_primes(blocks + i, run, builder.number, builder.held + builder.count);
        builder.number += 64 * static_cast<uint32_t>(run);
        if (builder.count >= FLUSH_AT) {
            const size_t whole = write_groups(builder.groups + builder.group_count, builder.held, builder.count);
            builder.group_count += whole;
            builder.count -= whole * GROUP_PRIMES;
            std::memmove(builder.held, builder.held + whole * GROUP_PRIMES, builder.count * sizeof(uint32_t));
        }
    }
}

void finish_prime_groups()
{
    if (builder.count > 0)
        builder.group_count += fill_groups(builder.groups + builder.group_count, builder.held, builder.count);
    builder.count = 0;
    prime_groups.groups = builder.groups;
    prime_groups.group_count = builder.group_count;
}

void build_prime_groups()
{
    start_prime_groups(small_primes.size());
    constexpr size_t RUN = 256;
    uint32_t run[RUN];
    size_t filled = 0;
    auto take = [&](uint32_t block) {
        run[filled++] = block;
        if (filled == RUN) {
            add_prime_group_blocks(run, RUN);
            filled = 0;
        }
    };
    boost::to_block_range(small_primes, boost::iterators::make_function_output_iterator(take));
    // Bits past the table's size in its last block are zero.
    add_prime_group_blocks(run, filled);
    finish_prime_groups();
}
