// Derives the groups of the passes from blocks of the bitset handed over in
// order: the sieve hands over each segment while it is in the L1 cache, and
// a rebuild reads the bitset. Each 64-bit word gives its primes by counting
// trailing zeros, ten written without a branch on the bits, into a small
// buffer from which every 16 primes make a group.
#include "prime/pass_table.h"

#include "prime/small_primes.h"
#include "prime/table_mapping.h"

#include <boost/iterator/function_output_iterator.hpp>
#include <algorithm>
#include <cstring>

PassTable pass_table;

namespace {

TableMapping mapping;

typedef uint32_t Eight __attribute__((vector_size(32)));
typedef uint16_t EightOffsets __attribute__((vector_size(16)));

// Primes are flushed into groups once this many are held.
constexpr size_t FLUSH_AT = 4096;
// Numbers written per 64-bit word before a loop takes the rest: a word of
// the table holds 7.4 primes on average, so most words need no branch on
// their bits.
constexpr int UNCONDITIONAL = 10;

// The groups being built from the blocks handed over so far.
struct Builder {
    PrimeGroup* groups = nullptr;
    size_t group_count = 0;
    uint32_t held[FLUSH_AT + 64 + UNCONDITIONAL];
    size_t count = 0;
    uint32_t number = 3;  // the odd number of the next block's bit 0
    uint32_t low_block = 0;
    bool has_low = false;  // low_block holds a block waiting for its pair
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

void start_pass_table(size_t bits)
{
    const size_t most = most_primes(bits) / GROUP_PRIMES + 2;
    builder.groups = static_cast<PrimeGroup*>(remap_table(mapping, most * sizeof(PrimeGroup)));
    builder.group_count = 0;
    builder.count = 0;
    builder.number = 3;
    builder.has_low = false;
}

namespace {

// The primes of a 64-bit word of bits whose bit 0 is the odd number base.
inline void collect(uint64_t word, uint32_t base)
{
    const uint64_t TOP = uint64_t{1} << 63;
    uint32_t* held = builder.held;
    size_t count = builder.count;
    // A slot written for a used-up word is written again by the next prime.
    for (int i = 0; i < UNCONDITIONAL; ++i) {
        held[count] = base + 2 * static_cast<uint32_t>(__builtin_ctzll(word | TOP));
        count += word != 0;
        word &= word - 1;
    }
    while (word != 0) {
        held[count++] = base + 2 * static_cast<uint32_t>(__builtin_ctzll(word));
        word &= word - 1;
    }
    if (count >= FLUSH_AT) {
        const size_t whole = write_groups(builder.groups + builder.group_count, held, count);
        builder.group_count += whole;
        const size_t kept = count - whole * GROUP_PRIMES;
        std::memmove(held, held + whole * GROUP_PRIMES, kept * sizeof(uint32_t));
        count = kept;
    }
    builder.count = count;
}

}  // namespace

void add_pass_table_blocks(const uint32_t* blocks, size_t count)
{
    size_t i = 0;
    if (builder.has_low && count > 0) {
        collect(builder.low_block | static_cast<uint64_t>(blocks[0]) << 32, builder.number);
        builder.number += 128;
        builder.has_low = false;
        i = 1;
    }
    for (; i + 2 <= count; i += 2) {
        collect(blocks[i] | static_cast<uint64_t>(blocks[i + 1]) << 32, builder.number);
        builder.number += 128;
    }
    if (i < count) {
        builder.low_block = blocks[i];
        builder.has_low = true;
    }
}

void finish_pass_table()
{
    if (builder.has_low) {
        collect(builder.low_block, builder.number);
        builder.has_low = false;
    }
    if (builder.count > 0)
        builder.group_count += fill_groups(builder.groups + builder.group_count, builder.held, builder.count);
    builder.count = 0;
    pass_table.groups = builder.groups;
    pass_table.group_count = builder.group_count;
}

void build_pass_table()
{
    start_pass_table(small_primes.size());
    constexpr size_t RUN = 256;
    uint32_t run[RUN];
    size_t filled = 0;
    auto take = [&](uint32_t block) {
        run[filled++] = block;
        if (filled == RUN) {
            add_pass_table_blocks(run, RUN);
            filled = 0;
        }
    };
    boost::to_block_range(small_primes, boost::iterators::make_function_output_iterator(take));
    // Bits past the table's size in its last block are zero.
    add_pass_table_blocks(run, filled);
    finish_pass_table();
}
