// The tables of the operations the dispatchers hold, read row by row.
#include "bench/picks.h"

#include "prime/block_primes.h"
#include "prime/crossovers.h"
#include "prime/first_round.h"
#include "prime/rounds.h"
#include "prime/trial_division.h"

#include <cstdint>
#include <iterator>

const size_t PICK_SIZES[] = {64, 128, 192, 256, 512, 1024, 2048, 4096, 8192, 12288, 16384, 32768, 65536};
const size_t PICK_SIZE_COUNT = std::size(PICK_SIZES);

namespace {

template <class Row>
OperationRows rows_of(const char* operation, const Row* const* table, size_t count, bool (*runs)(size_t),
                      const Row& (*pick)(size_t))
{
    OperationRows out{operation, {}, {}, {}};
    for (size_t i = 0; i < count; ++i) {
        const Row& row = *table[i];
        std::string line = std::string(row.name) + " [" + (*row.target ? row.target : "every CPU") + "] ";
        if (row.max_bits != SIZE_MAX)
            line += std::to_string(row.min_bits) + " to " + std::to_string(row.max_bits) + " bits";
        else
            line += row.min_bits == 0 ? "every size" : "from " + std::to_string(row.min_bits) + " bits";
        if (row.largest_bits != SIZE_MAX)
            line += " (serves up to " + std::to_string(row.largest_bits) + ")";
        line += runs(i) ? ", runs here" : ", not on this CPU";
        out.rows.push_back(line);
    }
    for (size_t i = 0; i < PICK_SIZE_COUNT; ++i)
        out.picks += (i ? " " : "") + std::to_string(PICK_SIZES[i]) + ":" + pick(PICK_SIZES[i]).name;
    for (const Crossover* c : CROSSOVERS)
        if (std::string(c->operation) == operation)
            out.crossovers.push_back(std::string(c->row) + ": " + c->measured);
    return out;
}

}  // namespace

std::vector<OperationRows> operation_rows()
{
    return {rows_of("trial-division pass", PASS_ROWS, PASS_ROW_COUNT, pass_row_runs, pass_row),
            rows_of("first round", FIRST_ROUND_ROWS, FIRST_ROUND_ROW_COUNT, first_round_row_runs, first_round_row),
            rows_of("batched rounds", ROUNDS_ROWS, ROUNDS_ROW_COUNT, rounds_row_runs, rounds_row),
            rows_of("bitset blocks to primes", BLOCK_PRIMES_ROWS, BLOCK_PRIMES_ROW_COUNT, block_primes_row_runs,
                    block_primes_row)};
}
