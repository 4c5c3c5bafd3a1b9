// What every parallel method owes the sequential search, written once and
// run over each method of METHODS: one worker answers exactly as simple does
// (the same prime, the same count), and with several workers the prime has
// exactly size bits and is one of the first count candidates of the seed's
// sequence, so every draw came from the one candidate state and was counted.
// threaded runs a pool and omp a team in this process; mpi runs real jobs of
// the built tool, one process more than it has workers, and its answer is
// read back from the report line and the result file. What only one method
// does stays in that method's own test file.
#include "search/search.h"
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Method {
    // The rows' names end every test name; the sanitizer runs choose tests
    // by them (Threaded and Omp under ThreadSanitizer, Mpi apart).
    const char* name;
    SearchRun (*run)(int workers, int seed, int size);
    std::vector<int> workers;  // the counts above one that it is run with
};

void PrintTo(const Method& method, std::ostream* out)
{
    *out << method.name;
}

SearchRun in_process(const Answer& answer)
{
    return {0, "", "", answer};
}

SearchRun threaded(int workers, int seed, int size)
{
    mpz_t result;
    mpz_init_set_ui(result, 12345);  // a previous value, to be replaced
    const uint32_t count = search_threaded(workers, seed, result, size);
    return in_process(answer_of(count, result));
}

SearchRun omp(int workers, int seed, int size)
{
    omp_set_num_threads(workers);
    return in_process(run_search(search_omp, seed, size));
}

// Rank 0 hands out and tests nothing, so the job has a process more. Root
// and more processes than cores are the test machine's business: allowed in
// the job's environment, never in the tool.
SearchRun mpi(int workers, int seed, int size)
{
    ProcessSetup setup;
    setup.env = mpi_job_env();
    setup.timeout_seconds = 60;
    return run_tool_search(MPI_LAUNCHER,
                           {"-n", std::to_string(workers + 1), PRIMESEARCH_BINARY, "method=mpi",
                            "size=" + std::to_string(size), "seed=" + std::to_string(seed)},
                           setup);
}

// Each worker of an mpi job is a process that builds the whole table, so it
// runs with fewer; nine processes are still more than a small machine has
// cores.
const Method METHODS[] = {
    {"Threaded", threaded, {2, 3, 8, 16, 32}},
    {"Omp", omp, {2, 3, 8, 16, 32}},
    {"Mpi", mpi, {3, 8}},
};

struct Case {
    int size, seed;
};

// Sizes at and around the limb and byte boundaries, above the 53 bits below
// which trial division alone decides, and seeds whose first prime comes
// early or late.
const Case ONE_WORKER_CASES[] = {
    {32, 0},   {32, 3},   {32, 77},  {33, 1},    {40, 2},   {64, 0},  {64, 2},
    {64, 3},   {64, 77},  {64, 2024}, {65, 3},   {100, 0},  {100, 3}, {100, 4},
    {100, 77}, {128, 3},  {160, 99}, {192, 0},   {192, 3},  {192, 77}, {256, 5},
};

const Case MANY_WORKER_CASES[] = {
    {33, 7}, {64, 1}, {64, 2}, {96, 9}, {128, 1}, {128, 2},
};

std::string shown(const Case& c, int workers)
{
    return "size " + std::to_string(c.size) + " seed " + std::to_string(c.seed) + " workers " +
           std::to_string(workers);
}

class SearchMethod : public ::testing::TestWithParam<Method> {
public:
    static void SetUpTestSuite()
    {
        prepare_prime_test();
        become_subreaper();
    }
    void TearDown() override
    {
        omp_set_num_threads(omp_get_num_procs());
        end_every_descendant();
    }
protected:
    SearchRun run(int workers, const Case& c) const
    {
        return GetParam().run(workers, c.seed, c.size);
    }
};

INSTANTIATE_TEST_SUITE_P(Methods, SearchMethod, ::testing::ValuesIn(METHODS),
                         [](const ::testing::TestParamInfo<Method>& info) {
                             return std::string(info.param.name);
                         });

// The same candidate sequence, tested in the same order with a base state
// seeded alike, gives the same prime after the same number of draws.
TEST_P(SearchMethod, OneWorkerAnswersAsSimple)
{
    for (const Case& c : ONE_WORKER_CASES) {
        const SearchRun r = run(1, c);
        const Answer expected = run_search(search_simple, c.seed, c.size);
        EXPECT_EQ(r.status, 0) << shown(c, 1) << r.err;
        EXPECT_EQ(r.err, "") << shown(c, 1);
        EXPECT_EQ(r.answer.count, expected.count) << shown(c, 1) << ": " << r.out;
        EXPECT_EQ(r.answer.prime, expected.prime) << shown(c, 1);
    }
}

// Which worker finds which prime depends on timing; that it is a drawn
// candidate with every draw counted does not.
TEST_P(SearchMethod, ManyWorkersReturnOneOfTheFirstCountCandidates)
{
    for (int workers : GetParam().workers)
        for (const Case& c : MANY_WORKER_CASES) {
            const SearchRun r = run(workers, c);
            const std::string& prime = r.answer.prime;
            EXPECT_EQ(r.status, 0) << shown(c, workers) << r.err;
            EXPECT_EQ(r.err, "") << shown(c, workers);
            ASSERT_GE(r.answer.count, 1u) << shown(c, workers) << ": " << r.out;
            ASSERT_TRUE(std::regex_match(prime, std::regex("[1-9][0-9]*")))
                << shown(c, workers) << prime;
            EXPECT_EQ(bit_length(prime), static_cast<size_t>(c.size)) << shown(c, workers);
            EXPECT_TRUE(is_probable_prime(prime)) << shown(c, workers);
            const auto drawn = candidate_sequence(c.seed, c.size, r.answer.count);
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), prime), drawn.end())
                << shown(c, workers);
        }
}

}  // namespace
