// One test over every row of an operation's table (prime/variant.h): a
// value-parameterised fixture whose parameter is the row. A row this CPU
// does not run is skipped, saying so, before the suite's own set-up; every
// test is named after its row, Rows/Suite.Case/ROW. A suite derives from
// RowTest<X_VARIANT>, sets up in set_up_row and tears down in tear_down_row
// (both run only on a row this CPU runs), and is instantiated by the macro
// at the end.
#pragma once

#include "prime/cpu.h"
#include "prime/variant.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

template <class Row>
class RowTest : public ::testing::TestWithParam<const Row*> {
protected:
    const Row& row() const { return *this->GetParam(); }
    virtual void set_up_row() {}
    virtual void tear_down_row() {}

private:
    void SetUp() final
    {
        if (!cpu_runs(row().target))
            GTEST_SKIP() << "this CPU does not run " << row().name << " (" << row().target << ")";
        row_set_up = true;
        set_up_row();
    }
    void TearDown() final
    {
        if (row_set_up)
            tear_down_row();
    }
    bool row_set_up = false;
};

// Every row of a table, X_ROWS[0..X_ROW_COUNT).
template <class Row>
std::vector<const Row*> table_rows(const Row* const* rows, size_t count)
{
    return {rows, rows + count};
}

// Every row but the last, the portable one that the others are held to.
template <class Row>
std::vector<const Row*> fast_rows(const Row* const* rows, size_t count)
{
    return {rows, rows + count - 1};
}

// A row as GoogleTest prints a parameter: by its name.
template <class Function, class Kernel>
void PrintTo(const Variant<Function, Kernel>* row, std::ostream* os)
{
    *os << row->name;
}

struct RowTestName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<const Row*>& info) const
    {
        return info.param->name;
    }
};

// INSTANTIATE_ROW_TESTS(Suite, rows): Suite's tests on each of rows (a
// vector from table_rows or fast_rows). A build without CPU variants
// (PRIMESEARCH_PORTABLE) may leave no row to test, which is no failure.
#define INSTANTIATE_ROW_TESTS(suite, rows)                \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite); \
    INSTANTIATE_TEST_SUITE_P(Rows, suite, ::testing::ValuesIn(rows), RowTestName())
