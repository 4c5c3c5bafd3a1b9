// Method mpi as real jobs of the built tool: one worker answers exactly as
// simple does, larger jobs return one of the first candidates drawn, a job
// of one process (or the tool started alone) searches by itself, and only
// rank 0 reports and writes.
#include "search/search.h"
#include "tests/mpi_launch.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Job {
    int status;
    std::string out, err, file;
    uint32_t count = 0;  // from the report line, 0 when there is none
};

class SearchMpi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prepare_prime_test();
        become_subreaper();
    }
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override
    {
        end_every_descendant();
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // processes 0: the tool started without mpiexec.
    Job run_job(int processes, int size, int seed)
    {
        const std::string file = dir + "/prime";
        std::vector<std::string> args = {"method=mpi", "size=" + std::to_string(size),
                                         "seed=" + std::to_string(seed), "output=" + file};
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
        const ProcessResult r = run_process(program, args, setup);
        Job job{r.status, r.out, r.err, read_file(file)};
        if (const auto report = parse_report_line(job.out))
            job.count = report->count;
        return job;
    }
    std::string dir;
};

TEST_F(SearchMpi, OneWorkerEqualsSimple)
{
    const struct {
        int size, seed;
    } cases[] = {{32, 0}, {33, 1}, {40, 2}, {64, 2}, {65, 3}, {100, 4}, {128, 3}, {160, 99}};
    for (const auto& c : cases) {
        const Job job = run_job(2, c.size, c.seed);
        const Answer expected = run_search(search_simple, c.seed, c.size);
        EXPECT_EQ(job.status, 0) << job.err;
        EXPECT_EQ(job.err, "");
        EXPECT_EQ(job.count, expected.count) << "size " << c.size << " seed " << c.seed << ": "
                                             << job.out;
        EXPECT_EQ(job.file, expected.prime) << "size " << c.size << " seed " << c.seed;
    }
}

TEST_F(SearchMpi, OneProcessSearchesByItselfAsSimpleDoes)
{
    for (int processes : {1, 0})
        for (const auto& [size, seed] : {std::pair{32, 5}, std::pair{96, 6}}) {
            const Job job = run_job(processes, size, seed);
            const Answer expected = run_search(search_simple, seed, size);
            const std::string shown = "processes " + std::to_string(processes) + " size " +
                                      std::to_string(size);
            EXPECT_EQ(job.status, 0) << shown << job.err;
            EXPECT_EQ(job.err, "") << shown;
            EXPECT_EQ(job.count, expected.count) << shown << ": " << job.out;
            EXPECT_EQ(job.file, expected.prime) << shown;
        }
}

TEST_F(SearchMpi, ManyWorkersReturnOneOfTheCandidatesHandedOut)
{
    // Nine processes are more than a small machine has cores.
    for (int processes : {4, 9})
        for (const auto& [size, seed] : {std::pair{64, 1}, std::pair{128, 2}, std::pair{33, 7}}) {
            const Job job = run_job(processes, size, seed);
            const std::string shown = "processes " + std::to_string(processes) + " size " +
                                      std::to_string(size) + " seed " + std::to_string(seed);
            EXPECT_EQ(job.status, 0) << shown << job.err;
            EXPECT_EQ(job.err, "") << shown;
            // One report line and nothing else: the workers print nothing.
            ASSERT_GE(job.count, 1u) << shown << ": " << job.out;
            ASSERT_TRUE(std::regex_match(job.file, std::regex("[1-9][0-9]*"))) << shown << job.file;
            EXPECT_EQ(bit_length(job.file), static_cast<size_t>(size)) << shown;
            EXPECT_TRUE(is_probable_prime(job.file)) << shown;
            const auto drawn = candidate_sequence(seed, size, job.count);
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), job.file), drawn.end()) << shown;
        }
}

}  // namespace
