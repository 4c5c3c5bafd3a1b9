// Derives the groups of the passes from the bitset without copying it:
// each byte of the bitset gives its primes through a table of its bits'
// places (eight numbers written, as many kept as the byte has bits), into a
// small buffer that stays in the L1 cache, from which every 16 primes make a
// group. No branch depends on the bits.
#include "prime/pass_table.h"

#include "prime/small_primes.h"
#include "prime/table_mapping.h"

#include <boost/iterator/function_output_iterator.hpp>
#include <algorithm>
#include <cstring>
#include <vector>

PassTable pass_table;

namespace {

TableMapping mapping;

// For each byte value: twice the index of each set bit (the distance from
// the byte's first odd number to the bit's), then how many bits are set.
struct ByteBits {
    uint32_t distance[8];
    uint32_t count;
};

struct ByteTable {
    ByteBits of[256];
};

constexpr ByteTable byte_table()
{
    ByteTable table{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t n = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (v & (1u << bit))
                table.of[v].distance[n++] = 2 * bit;
        table.of[v].count = n;
    }
    return table;
}

constexpr ByteTable BYTE_TABLE = byte_table();

// Four 32-bit lanes, added in one instruction where the target has them.
typedef uint32_t Four __attribute__((vector_size(16)));
typedef uint32_t Eight __attribute__((vector_size(32)));
typedef uint16_t EightOffsets __attribute__((vector_size(16)));

// Primes are flushed into groups once this many are held.
constexpr size_t FLUSH_AT = 4096;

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

void build_pass_table()
{
    const size_t most = most_primes(small_primes.size()) / GROUP_PRIMES + 2;
    auto* groups = static_cast<PrimeGroup*>(remap_table(mapping, most * sizeof(PrimeGroup)));
    // Room for a flush's worth, the eight numbers a byte writes, and 32
    // more per block.
    std::vector<uint32_t> held(FLUSH_AT + 64);
    size_t count = 0;
    size_t group_count = 0;
    // The odd number of the next byte's first bit, in every lane.
    Four number = {3, 3, 3, 3};
    auto collect = [&](uint32_t block) {
        for (int b = 0; b < 4; ++b) {
            const ByteBits& bits = BYTE_TABLE.of[(block >> (8 * b)) & 0xff];
            Four low, high;
            std::memcpy(&low, &bits.distance[0], sizeof low);
            std::memcpy(&high, &bits.distance[4], sizeof high);
            low += number;
            high += number;
            std::memcpy(&held[count], &low, sizeof low);
            std::memcpy(&held[count + 4], &high, sizeof high);
            count += bits.count;
            number += 16;
        }
        if (count >= FLUSH_AT) {
            const size_t whole = write_groups(groups + group_count, held.data(), count);
            group_count += whole;
            for (size_t i = whole * GROUP_PRIMES; i < count; ++i)
                held[i - whole * GROUP_PRIMES] = held[i];
            count -= whole * GROUP_PRIMES;
        }
    };
    boost::to_block_range(small_primes, boost::iterators::make_function_output_iterator(collect));
    // Bits past the table's size in its last block are zero.
    group_count += fill_groups(groups + group_count, held.data(), count);
    pass_table.groups = groups;
    pass_table.group_count = group_count;
}
