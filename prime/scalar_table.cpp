// Derives the pairs of the scalar pass from the bitset block by block,
// without copying it: 5761454 primes, so 2880727 pairs and no odd prime left
// over.
#include "prime/scalar_table.h"

#include "prime/small_primes.h"
#include "prime/table_mapping.h"

#include <boost/iterator/function_output_iterator.hpp>

ScalarTable scalar_table;

namespace {

TableMapping mapping;

// The inverses of the odd numbers modulo 2^8, entry i for 2i+1.
struct ByteInverses {
    uint8_t value[128];
};

constexpr ByteInverses byte_inverses()
{
    ByteInverses table{};
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t m = 2 * i + 1;
        uint32_t x = 1;
        while ((m * x) % 256 != 1)
            x += 2;
        table.value[i] = static_cast<uint8_t>(x);
    }
    return table;
}

constexpr ByteInverses BYTE_INVERSES = byte_inverses();

// m^-1 mod 2^64 for odd m: 8 right bits from the table, and each Newton
// step doubles them.
uint64_t inverse_mod_2_64(uint64_t m)
{
    uint64_t inverse = BYTE_INVERSES.value[(m & 0xff) >> 1];
    for (int i = 0; i < 3; ++i)
        inverse *= 2 - m * inverse;
    return inverse;
}

}  // namespace

void build_scalar_table()
{
    const size_t most = most_primes(small_primes.size()) / 2 + 1;
    auto* pairs = static_cast<PrimePair*>(remap_table(mapping, most * sizeof(PrimePair)));
    // The primes first, into the slots p1, p2 of consecutive records; the
    // inverses after, in a loop of independent multiplications.
    uint32_t* slots = &pairs[0].p1;
    static_assert(sizeof(PrimePair) == 4 * sizeof(uint32_t), "p1, p2, then the inverse");
    size_t count = 0;
    uint32_t block_index = 0;
    uint64_t low_block = 0;
    // Two blocks at a time, eight bits without a branch (an average word has
    // 7.4 primes): a slot written for a used-up word is written again by the
    // next prime, and the mapping has room past the last one.
    auto collect = [&](uint32_t block) {
        if (block_index++ % 2 == 0) {
            low_block = block;
            return;
        }
        uint64_t word = low_block | static_cast<uint64_t>(block) << 32;
        const uint32_t base = 64 * (block_index - 2) + 3;
        const uint64_t TOP = uint64_t{1} << 63;
        for (int i = 0; i < 8; ++i) {
            slots[(count >> 1) * 4 + (count & 1)] = base + 2 * static_cast<uint32_t>(__builtin_ctzll(word | TOP));
            count += word != 0;
            word &= word - 1;
        }
        while (word != 0) {
            slots[(count >> 1) * 4 + (count & 1)] = base + 2 * static_cast<uint32_t>(__builtin_ctzll(word));
            word &= word - 1;
            ++count;
        }
    };
    boost::to_block_range(small_primes, boost::iterators::make_function_output_iterator(collect));
    if (block_index % 2 == 1)
        collect(0);
    for (size_t j = 0; j < count / 2; ++j)
        pairs[j].neg_inverse = 0 - inverse_mod_2_64(static_cast<uint64_t>(pairs[j].p1) * pairs[j].p2);
    scalar_table.pairs = pairs;
    scalar_table.pair_count = count / 2;
    scalar_table.odd_prime = count % 2 == 1 ? slots[(count >> 1) * 4] : 0;
}
