// Method mpi beyond what every parallel method owes simple
// (test_search_methods.cpp): a job of one process, and the tool started
// without a launcher, search by themselves and answer as simple does, with
// one report line and the prime in the result file.
#include "search/search.h"
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class SearchMpi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prepare_prime_test();
        become_subreaper();
    }
    void TearDown() override { end_every_descendant(); }

    // processes 0: the tool started without mpiexec.
    SearchRun run_job(int processes, int size, int seed)
    {
        std::vector<std::string> args = {"method=mpi", "size=" + std::to_string(size),
                                         "seed=" + std::to_string(seed)};
        std::string program = PRIMESEARCH_BINARY;
        if (processes > 0) {
            args.insert(args.begin(), {"-n", std::to_string(processes), program});
            program = MPI_LAUNCHER;
        }
        // Root and more processes than cores are the test machine's
        // business: allowed in the job's environment, never in the tool.
        ProcessSetup setup;
        setup.env = mpi_job_env();
        setup.timeout_seconds = 60;
        return run_tool_search(program, args, setup);
    }
};

TEST_F(SearchMpi, OneProcessSearchesByItselfAsSimpleDoes)
{
    for (int processes : {1, 0})
        for (const auto& [size, seed] : {std::pair{32, 5}, std::pair{96, 6}}) {
            const SearchRun job = run_job(processes, size, seed);
            const Answer expected = run_search(search_simple, seed, size);
            const std::string shown = "processes " + std::to_string(processes) + " size " +
                                      std::to_string(size);
            EXPECT_EQ(job.status, 0) << shown << job.err;
            EXPECT_EQ(job.err, "") << shown;
            EXPECT_EQ(job.answer.count, expected.count) << shown << ": " << job.out;
            EXPECT_EQ(job.answer.prime, expected.prime) << shown;
        }
}

}  // namespace
