// An mpi job as a whole, as real processes under the build's launcher. A
// result file that is also the job's standard output keeps what the shell
// wrote there and the report, and the prime follows them, as for simple;
// no rank but rank 0 empties its file. A process of the job that fails its
// options or its result file ends the whole job, under either launcher,
// with its one line and a status that is not 0.
#include "tests/job_test.h"
#include "tests/mpi_launch.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Launcher arguments for a job of several programs: each entry is one
// process count and its program's arguments.
std::vector<std::string> job_of(
    const std::vector<std::pair<int, std::vector<std::string>>>& parts)
{
    std::vector<std::string> args;
    for (const auto& [processes, tool_args] : parts) {
        if (!args.empty())
            args.push_back(":");
        args.insert(args.end(), {"-n", std::to_string(processes), PRIMESEARCH_BINARY});
        args.insert(args.end(), tool_args.begin(), tool_args.end());
    }
    return args;
}

class MpiJob : public JobTest {};

TEST_F(MpiJob, OutputFileThatIsTheJobsOutputKeepsTheLog)
{
    for (const bool errors : {false, true})
        for (int processes : {1, 3}) {
            const EveryDescendantEnded ended;
            const std::string shown = std::to_string(processes) + " processes, " +
                                      (errors ? "2>>log" : ">>log");
            const std::string log = dir + "/log";
            write_text(log, "shell line\n");
            ProcessSetup setup;
            setup.env = mpi_job_env();
            std::vector<std::string> args = {
                "-c", errors ? "f=$1; shift; exec \"$@\" 2>>\"$f\"" : "f=$1; shift; exec \"$@\" >>\"$f\"",
                "sh", log, MPI_LAUNCHER};
            for (const std::string& a :
                 job_of({{processes, {"method=mpi", "size=128", "seed=1", "output=" + log}}}))
                args.push_back(a);
            const ProcessResult r = run_process("/bin/sh", args, setup);
            EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
            const std::string text = read_file(log);
            ASSERT_EQ(text.rfind("shell line\n", 0), 0u) << shown << ": " << text;
            // The report goes where standard output goes; the prime follows it.
            std::string report = r.out;
            size_t prime_at = 11;
            if (!errors) {
                prime_at = text.find('\n', 11) + 1;
                ASSERT_NE(prime_at, 0u) << shown << ": " << text;
                report = text.substr(11, prime_at - 11);
            }
            EXPECT_TRUE(parse_report_line(report)) << shown << ": " << text;
            const std::string prime = text.substr(prime_at);
            EXPECT_TRUE(is_probable_prime(prime)) << shown << ": " << text;
            EXPECT_EQ(bit_length(prime), 128u) << shown << ": " << text;
        }
}

TEST_F(MpiJob, OnlyRankZeroEmptiesItsFile)
{
    const std::string mine = dir + "/p", theirs = dir + "/other";
    write_text(theirs, "another run's prime");
    ProcessSetup setup;
    setup.env = mpi_job_env();
    const ProcessResult r =
        run_process(MPI_LAUNCHER,
                    job_of({{1, {"method=mpi", "size=128", "seed=1", "output=" + mine}},
                            {2, {"method=mpi", "size=128", "seed=1", "output=" + theirs}}}),
                    setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(parse_report_line(r.out)) << r.out;
    EXPECT_TRUE(is_probable_prime(read_file(mine)));
    EXPECT_EQ(read_file(theirs), "another run's prime");
}

TEST_F(MpiJob, OneProcessThatFailsEndsTheJob)
{
    const std::vector<std::string> good = {"method=mpi", "size=256", "seed=1"};
    const struct Case {
        int rank;  // of the process that fails
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {2, {"output=/nonexistent/x", "method=mpi"}, "illegal output filename: /nonexistent/x"},
        {0, {"method=mpi", "size=1"}, "illegal size: 1"},
        {1, {"threads=0", "method=mpi", "size=256"}, "illegal number of threads: 0"},
    };
    for (const Case& c : cases) {
        const EveryDescendantEnded ended;
        const std::string shown = "rank " + std::to_string(c.rank) + ": " + c.line;
        std::vector<std::pair<int, std::vector<std::string>>> parts;
        if (c.rank > 0)
            parts.push_back({c.rank, good});
        parts.push_back({1, c.args});
        if (c.rank < 2)
            parts.push_back({2 - c.rank, good});
        ProcessSetup setup;
        setup.env = mpi_job_env();
        StartedProcess job = start_process(MPI_LAUNCHER, job_of(parts), setup);
        const int status = wait_process(job, 40);
        const std::string err = read_file(job.err_path);
        EXPECT_NE(status, -1) << shown << ": the job did not end";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        EXPECT_TRUE(has_line(err, c.line)) << shown << ": " << err;
        EXPECT_EQ(read_file(job.out_path).find("processed"), std::string::npos) << shown;
    }
}

}  // namespace
