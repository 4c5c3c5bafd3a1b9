// Method mpi and the launcher that started it, as real processes. A build
// started by the other MPI implementation's launcher, which makes each
// process a world of one, ends in every process with one line naming both
// counts and status 1, no report, and the result file as the options left
// it. The launchers' variables alone decide, as they should: absent,
// unreadable or an allocation's count is no launcher, and the nearest
// launcher speaks first. A job of one under the build's own launcher, and
// the tool started alone, still answer as simple (test_search_mpi).
#include "tests/job_test.h"
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const LAUNCHER_VARIABLES[] = {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE",
                                          "SLURM_STEP_NUM_TASKS"};

std::string mismatch(int started)
{
    return "mpi job of 1 process, but the launcher started " + std::to_string(started) +
           ": is the program built against another MPI?\n";
}

class MpiLauncher : public JobTest {
protected:
    static void SetUpTestSuite()
    {
        JobTest::SetUpTestSuite();
        // The cases set these themselves; a test run inside a job must not
        // pass its own on.
        for (const char* name : LAUNCHER_VARIABLES)
            ::unsetenv(name);
    }
};

TEST_F(MpiLauncher, LaunchersVariablesDecideAlone)
{
    const Answer simple = first_prime_of_sequence(1, 64);
    struct Case {
        std::vector<std::string> env;
        int started;  // the count in the message, or 0: the answer of simple
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{"SLURM_NTASKS=3", "SLURM_NPROCS=3"}, 0},  // an allocation's, not a launcher's
        {{"PMI_SIZE=1"}, 0},
        {{"OMPI_COMM_WORLD_SIZE=abc"}, 0},
        {{"SLURM_STEP_NUM_TASKS=3x"}, 0},
        {{"OMPI_COMM_WORLD_SIZE=1", "SLURM_STEP_NUM_TASKS=4"}, 0},  // mpiexec's daemons under srun
        {{"SLURM_STEP_NUM_TASKS=3"}, 3},
        {{"PMI_SIZE=5", "SLURM_STEP_NUM_TASKS=2"}, 5},
        {{"OMPI_COMM_WORLD_SIZE=2"}, 2},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& e : c.env)
            shown += e + " ";
        const std::string file = dir + "/p";
        ProcessSetup setup;
        setup.env = c.env;
        setup.timeout_seconds = 60;
        const ProcessResult r = run_process(
            PRIMESEARCH_BINARY, {"method=mpi", "size=64", "seed=1", "output=" + file}, setup);
        if (c.started == 0) {
            EXPECT_EQ(r.status, 0) << shown << r.err;
            const std::optional<ReportLine> report = parse_report_line(r.out);
            ASSERT_TRUE(report) << shown << r.out;
            EXPECT_EQ(report->count, simple.count) << shown;
            EXPECT_EQ(read_file(file), simple.prime) << shown;
        } else {
            EXPECT_EQ(r.status, 1) << shown;
            EXPECT_EQ(r.err, mismatch(c.started)) << shown;
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_TRUE(file_exists(file)) << shown;
            EXPECT_EQ(read_file(file), "") << shown;
        }
    }
}

TEST_F(MpiLauncher, OtherImplementationsLauncherIsAnError)
{
    if (OTHER_MPI_LAUNCHER.empty())
        GTEST_SKIP() << "the other MPI implementation's launcher is not installed";
    // Open MPI's launcher ends the job when its first process exits with
    // status 1, often before the others have said why; told not to, it lets
    // every process end on its own, and then returns 0 itself. Hydra ignores
    // the variable and returns 1 either way.
    const struct {
        bool every_process;
        std::vector<std::string> env;
    } cases[] = {{false, {}}, {true, {"OMPI_MCA_orte_abort_on_non_zero_status=0"}}};
    for (const auto& c : cases) {
        const EveryDescendantEnded ended;
        const std::string shown = c.every_process ? "every process to its end" : "as launched";
        ProcessSetup setup;
        setup.env = other_mpi_job_env();
        setup.env.insert(setup.env.end(), c.env.begin(), c.env.end());
        setup.timeout_seconds = 60;
        const std::string file = dir + "/p";
        const ProcessResult r = run_process(
            OTHER_MPI_LAUNCHER,
            {"-n", "3", PRIMESEARCH_BINARY, "method=mpi", "size=64", "seed=1", "output=" + file},
            setup);
        // The launcher may add its own account of the failed job.
        int lines = 0;
        for (size_t at = 0; (at = r.err.find(mismatch(3), at)) != std::string::npos; ++at)
            ++lines;
        if (c.every_process) {
            EXPECT_EQ(lines, 3) << shown << r.err;
        } else {
            EXPECT_NE(r.status, 0) << shown;
            EXPECT_GE(lines, 1) << shown << r.err;
        }
        EXPECT_EQ(r.out.find("processed"), std::string::npos) << shown << r.out;
        EXPECT_TRUE(file_exists(file)) << shown;
        EXPECT_EQ(read_file(file), "") << shown;
    }
}

}  // namespace
