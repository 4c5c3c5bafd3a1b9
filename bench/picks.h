// Which row of each operation's table this CPU takes, by size, and where
// each row's sizes come from (prime/crossovers.h): what primesearch_kernels
// prints and the benchmark program's context shows, so that a user sees
// the picks without the tool's output changing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Sizes of n, in bits, at which the picks are shown.
extern const size_t PICK_SIZES[];
extern const size_t PICK_SIZE_COUNT;

struct OperationRows {
    std::string operation;
    std::vector<std::string> rows;        // each row: name, target, its sizes, whether this CPU runs it
    std::string picks;                    // "bits:name" for each of PICK_SIZES
    std::vector<std::string> crossovers;  // each vector row's sizes and how they were measured
};

// Every operation's table.
std::vector<OperationRows> operation_rows();
