// primesearch_kernels: for each operation, every row of its table with
// whether this CPU runs it, the row taken at each of a list of sizes, and
// how each vector row's sizes were measured.
#include "bench/picks.h"

#include <cstdio>

int main()
{
    for (const OperationRows& op : operation_rows()) {
        std::printf("%s:\n", op.operation.c_str());
        for (const std::string& row : op.rows)
            std::printf("  %s\n", row.c_str());
        std::printf("  picked (bits:row): %s\n", op.picks.c_str());
        for (const std::string& crossover : op.crossovers)
            std::printf("  sizes of %s\n", crossover.c_str());
    }
    return 0;
}
