// Derives the groups of the vector pass from the bitset block by block,
// without copying it, the way the pairs are derived (prime/trial_table.cpp).
#include "prime/prime_groups.h"

#include "prime/small_primes.h"
#include "prime/table_mapping.h"

#include <boost/iterator/function_output_iterator.hpp>

GroupTable group_table;

namespace {

TableMapping mapping;

// Appends primes one at a time; padding the last group keeps the kernels
// free of a ragged end.
struct GroupWriter {
    PrimeGroup* groups;
    size_t count = 0;

    void add(uint32_t p)
    {
        PrimeGroup& group = groups[count / GROUP_PRIMES];
        const size_t slot = count % GROUP_PRIMES;
        if (slot == 0)
            group.base = p;
        group.offset[slot] = static_cast<uint16_t>(p - group.base);
        ++count;
    }

    size_t finish()
    {
        const PrimeGroup& last = groups[(count - 1) / GROUP_PRIMES];
        const uint32_t p = last.base + last.offset[(count - 1) % GROUP_PRIMES];
        const size_t used = count;
        while (count % GROUP_PRIMES != 0)
            add(p);
        count = used;
        return (used + GROUP_PRIMES - 1) / GROUP_PRIMES;
    }
};

}  // namespace

void fill_groups(PrimeGroup* groups, const uint32_t* primes, size_t count)
{
    GroupWriter writer{groups};
    for (size_t i = 0; i < count; ++i)
        writer.add(primes[i]);
    writer.finish();
}

void build_group_table()
{
    const size_t most = most_primes(small_primes.size()) / GROUP_PRIMES + 2;
    GroupWriter writer{static_cast<PrimeGroup*>(remap_table(mapping, most * sizeof(PrimeGroup)))};
    PrimeGroup* groups = writer.groups;
    size_t count = 0;
    uint32_t block_index = 0;
    uint64_t low_block = 0;
    // Two blocks at a time, eight bits without a branch (an average word has
    // 7.4 primes): a slot written for a used-up word is written again by the
    // next prime (a group's base too), and the mapping has room past the end.
    auto collect = [&](uint32_t block) {
        if (block_index++ % 2 == 0) {
            low_block = block;
            return;
        }
        uint64_t word = low_block | static_cast<uint64_t>(block) << 32;
        const uint32_t base = 64 * (block_index - 2) + 3;
        const uint64_t TOP = uint64_t{1} << 63;
        for (int i = 0; i < 8; ++i) {
            const uint32_t p = base + 2 * static_cast<uint32_t>(__builtin_ctzll(word | TOP));
            PrimeGroup& group = groups[count / GROUP_PRIMES];
            const size_t slot = count % GROUP_PRIMES;
            group.base = slot == 0 ? p : group.base;
            group.offset[slot] = static_cast<uint16_t>(p - group.base);
            count += word != 0;
            word &= word - 1;
        }
        writer.count = count;
        while (word != 0) {
            writer.add(base + 2 * static_cast<uint32_t>(__builtin_ctzll(word)));
            word &= word - 1;
        }
        count = writer.count;
    };
    boost::to_block_range(small_primes, boost::iterators::make_function_output_iterator(collect));
    if (block_index % 2 == 1)
        collect(0);
    writer.count = count;
    group_table.group_count = writer.finish();
    group_table.groups = groups;
}
