// Builds the small-prime table. The result is fixed: bit k set exactly when
// 2k+3 is prime, for 2k+3 up to 99999989, and small_prime_limit 99999989.
// The fast build is a segmented odd-only sieve: each 32 KiB segment stays in
// the L1 cache, starts as a copy of a pattern with the multiples of 3 to 17
// already cleared, then ANDed with short patterns of the primes 19 to 97 by
// pairs, and is crossed by the primes 101 to 9973 from p*p on, skipping the
// multiples of 3 and 5. Segments are sieved in place in the bitset's own
// blocks, in huge pages (its allocator notes where they are), and, while
// each is in the L1 cache, handed to the groups that the trial-division
// passes read (prime/prime_groups.h). The plain sieve, which
// crosses the multiples of every odd i from 3i, is kept as the reference
// the fast one must match.
#include "prime/small_primes.h"

#include "prime/literal.h"

#include "prime/prime_groups.h"

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The start of the bitset's blocks, as its allocator last noted it.
uint32_t* bitset_blocks = nullptr;

}  // namespace

boost::dynamic_bitset<uint32_t, TableAllocator<uint32_t>> small_primes{TableAllocator<uint32_t>(&bitset_blocks)};
uint32_t small_prime_limit = 0;

void init_small_primes_reference()
{
    small_prime_limit = SIEVE_BOUND;
    small_primes.clear();
    small_primes.resize(SIEVE_BOUND / 2, true);
    uint32_t last = 0;
    for (uint32_t i = 3; i <= small_prime_limit; i += 2) {
        if (!small_primes[(i - 3) / 2])
            continue;
        last = i;
        uint32_t q = small_prime_limit / i;
        if (q >= 3)
            for (uint32_t m = 3 * i; m <= small_prime_limit; m += 2 * i)
                small_primes[(m - 3) / 2] = false;
    }
    small_prime_limit = last;
    small_primes.resize(last / 2);
}

namespace {

constexpr uint32_t SEGMENT_BYTES = 32768;
constexpr uint32_t SEGMENT_BITS = 8 * SEGMENT_BYTES;
// Bits for the odd numbers 3 to SIEVE_BOUND + 1, as in the plain sieve.
constexpr uint32_t SIEVE_BITS = SIEVE_BOUND / 2;
// The pair patterns are ANDed 8 bytes at a time, so no segment ends inside
// a 64-bit word.
static_assert(SIEVE_BITS % 64 == 0 && SEGMENT_BITS % 64 == 0, "segments end on 64-bit words");
constexpr uint32_t PATTERN_PRIMES[] = {3, 5, 7, 11, 13, 17};
// 3*5*7*11*13*17 bytes: the pattern repeats every that many bytes, since each
// of its primes p repeats every p bits and the product is odd.
constexpr uint32_t PATTERN_BYTES = 255255;
// The primes after them up to 97, by pairs whose patterns are short (p*q
// bytes) and laid out a segment longer than that, so that a segment reads
// each from any start without wrapping; AND-ing one in costs far less than
// crossing off its two primes one bit at a time.
constexpr uint32_t PAIR_PRIMES[][2] = {{19, 23}, {29, 31}, {37, 41}, {43, 47}, {53, 59},
                                       {61, 67}, {71, 73}, {79, 83}, {89, 97}};
constexpr uint32_t LAST_PRESIEVED = 97;

// Odd multiples p*q of a sieving prime with q coprime to 3 and 5 (the
// pattern has cleared the others already): q runs through the residues
// 1, 7, 11, 13, 17, 19, 23, 29 mod 30, and WHEEL_STEPS[w] is the distance in
// bits (half the distance in numbers, times p) from residue w to the next.
constexpr uint32_t WHEEL_RESIDUES[8] = {1, 7, 11, 13, 17, 19, 23, 29};
constexpr uint32_t WHEEL_STEPS[8] = {3, 2, 1, 2, 1, 2, 3, 1};

struct SievingPrime {
    uint32_t p;
    uint32_t next;   // the bit of the next multiple to clear, from the table's start
    uint32_t wheel;  // the residue of its q
};

void clear_bit(uint8_t* bytes, uint32_t k)
{
    bytes[k >> 3] &= static_cast<uint8_t>(~(1u << (k & 7)));
}

// A block's bit cleared by a mask from a table: the crossing off is about 18
// million clears, and loading the mask takes fewer instructions than
// shifting one into place and complementing it.
constexpr std::array<uint32_t, 32> clear_masks()
{
    std::array<uint32_t, 32> masks{};
    for (uint32_t i = 0; i < 32; ++i)
        masks[i] = ~(uint32_t{1} << i);
    return masks;
}
constexpr std::array<uint32_t, 32> CLEAR_MASKS = clear_masks();

void clear_bit(uint32_t* blocks, uint32_t k)
{
    blocks[k >> 5] &= CLEAR_MASKS[k & 31];
}

// The bits of the odd multiples of the pattern primes cleared, the primes
// themselves included; built by tiling, one prime at a time.
std::vector<uint8_t> build_pattern()
{
    std::vector<uint8_t> pattern(PATTERN_BYTES, 0xff);
    uint32_t length = 1;
    for (uint32_t p : PATTERN_PRIMES) {
        for (uint32_t copy = 1; copy < p; ++copy)
            std::memcpy(&pattern[copy * length], &pattern[0], length);
        length *= p;
        for (uint32_t k = (p - 3) / 2; k < 8 * length; k += p)
            clear_bit(pattern.data(), k);
    }
    return pattern;
}

struct PairPattern {
    uint32_t period;  // bytes
    std::vector<uint64_t> words;
};

std::vector<PairPattern> build_pair_patterns()
{
    std::vector<PairPattern> patterns;
    for (const auto& pair : PAIR_PRIMES) {
        PairPattern pattern{pair[0] * pair[1], {}};
        pattern.words.assign((pattern.period + SEGMENT_BYTES) / 8 + 2, ~uint64_t{0});
        auto* bytes = reinterpret_cast<uint8_t*>(pattern.words.data());
        const uint32_t bits = 64 * static_cast<uint32_t>(pattern.words.size());
        for (uint32_t p : pair)
            for (uint32_t k = (p - 3) / 2; k < bits; k += p)
                clear_bit(bytes, k);
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

// The odd primes after LAST_PRESIEVED whose square is at most SIEVE_BOUND + 1, each
// starting at its square, by the plain sieve over their small range.
std::vector<SievingPrime> sieving_primes()
{
    constexpr uint32_t ROOT = 10001;
    std::vector<bool> composite(ROOT + 1, false);
    std::vector<SievingPrime> primes;
    for (uint32_t i = 3; i <= ROOT; i += 2) {
        if (composite[i])
            continue;
        for (uint32_t m = i * i; m <= ROOT; m += 2 * i)
            composite[m] = true;
        if (i <= LAST_PRESIEVED || i * i > SIEVE_BOUND + 1)
            continue;
        uint32_t wheel = 0;
        while (WHEEL_RESIDUES[wheel] != i % 30)
            ++wheel;
        primes.push_back({i, (i * i - 3) / 2, wheel});
    }
    return primes;
}

void fill_from_pattern(uint32_t* segment, const std::vector<uint8_t>& pattern,
                       uint64_t first_byte, uint32_t bytes)
{
    uint8_t* out = reinterpret_cast<uint8_t*>(segment);
    uint32_t at = static_cast<uint32_t>(first_byte % PATTERN_BYTES);
    uint32_t done = 0;
    while (done < bytes) {
        const uint32_t chunk = std::min(bytes - done, PATTERN_BYTES - at);
        std::memcpy(out + done, &pattern[at], chunk);
        done += chunk;
        at = 0;
    }
}

// ANDs the pair patterns into the segment's bytes, which start at first_byte.
void and_pair_patterns(uint32_t* segment, const std::vector<PairPattern>& patterns,
                       uint64_t first_byte, uint32_t bytes)
{
    const uint8_t* from[std::size(PAIR_PRIMES)];
    for (size_t j = 0; j < patterns.size(); ++j)
        from[j] = reinterpret_cast<const uint8_t*>(patterns[j].words.data()) + first_byte % patterns[j].period;
    auto* out = reinterpret_cast<uint8_t*>(segment);
    for (uint32_t i = 0; i < bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, out + i, 8);
        for (size_t j = 0; j < std::size(PAIR_PRIMES); ++j) {
            uint64_t mask;
            std::memcpy(&mask, from[j] + i, 8);
            word &= mask;
        }
        std::memcpy(out + i, &word, 8);
    }
}

// Clears the prime's multiples below end (bits counted from the segment's
// start start) and moves it on to the first multiple past the segment. A
// full turn of the wheel is 15p bits with the same eight offsets, so the
// inner loop only adds.
void cross_off(uint32_t* segment, SievingPrime& sp, uint32_t start, uint32_t end)
{
    const uint32_t p = sp.p;
    uint32_t k = sp.next - start;
    uint32_t w = sp.wheel;
    uint32_t offset[8];
    offset[0] = 0;
    for (uint32_t i = 1; i < 8; ++i)
        offset[i] = offset[i - 1] + p * WHEEL_STEPS[(w + i - 1) & 7];
    for (; k + offset[7] < end; k += 15 * p)
        for (uint32_t i = 0; i < 8; ++i)
            clear_bit(segment, k + offset[i]);
    for (; k < end; w = (w + 1) & 7) {
        clear_bit(segment, k);
        k += p * WHEEL_STEPS[w];
    }
    sp.next = start + k;
    sp.wheel = w;
}

}  // namespace

void init_small_primes()
{
    if (LITERAL) {
        init_small_primes_reference();
        return;
    }
    small_prime_limit = SIEVE_BOUND;
    const std::vector<uint8_t> pattern = build_pattern();
    const std::vector<PairPattern> pair_patterns = build_pair_patterns();
    std::vector<SievingPrime> primes = sieving_primes();

    start_prime_groups(SIEVE_BITS);
    // Released first, so that the resize allocates and notes its blocks.
    boost::dynamic_bitset<uint32_t, TableAllocator<uint32_t>>(small_primes.get_allocator()).swap(small_primes);
    small_primes.resize(SIEVE_BITS);
    uint32_t* const table = bitset_blocks;
    for (uint32_t start = 0; start < SIEVE_BITS; start += SEGMENT_BITS) {
        const uint32_t bits = std::min(SEGMENT_BITS, SIEVE_BITS - start);
        const uint32_t blocks = bits / 32;
        uint32_t* const segment = table + start / 32;
        fill_from_pattern(segment, pattern, start / 8, 4 * blocks);
        and_pair_patterns(segment, pair_patterns, start / 8, 4 * blocks);
        // The patterns are bytes, bit k of byte k/8 standing for bit k; a
        // block holds its bytes in memory order only on a little-endian CPU.
        if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
            for (uint32_t i = 0; i < blocks; ++i)
                segment[i] = __builtin_bswap32(segment[i]);
        if (start == 0) {
            for (uint32_t p : PATTERN_PRIMES)
                segment[(p - 3) / 2 / 32] |= 1u << ((p - 3) / 2 % 32);
            for (const auto& pair : PAIR_PRIMES)
                for (uint32_t p : pair)
                    segment[(p - 3) / 2 / 32] |= 1u << ((p - 3) / 2 % 32);
        }
        for (SievingPrime& sp : primes)
            if (sp.next < start + bits)
                cross_off(segment, sp, start, bits);
        add_prime_group_blocks(segment, blocks);
    }

    // The largest prime up to the bound; the bit of SIEVE_BOUND + 1 is never
    // read, as in the plain sieve.
    uint32_t k = (SIEVE_BOUND - 1 - 3) / 2;
    while (!small_primes[k])
        --k;
    small_prime_limit = 2 * k + 3;
    small_primes.resize(small_prime_limit / 2);
    finish_prime_groups();
}
