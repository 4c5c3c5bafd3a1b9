// Faults from outside, with the tool as a real process: broken or missing
// standard streams, signals mid-search, an MPI job losing a process, the
// largest size, and argument bytes that no other test sends (newlines,
// non-ASCII, arguments at the kernel's length limit). A process searching at
// a big size never finishes on its own, so each of those tests ends it
// itself, and no outcome depends on when.
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include "driver/options.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The longest single argument that execve passes (MAX_ARG_STRLEN, 32 pages,
// with its terminating zero).
constexpr size_t LONGEST_ARGUMENT = 32 * 4096 - 1;

// The tool, started and left running; setup as for run_process.
StartedProcess start(const std::vector<std::string>& args, const ProcessSetup& setup = {})
{
    return start_process(PRIMESEARCH_BINARY, args, setup);
}

// An MPI job of the tool with processes processes.
StartedProcess start_job(int processes, const std::vector<std::string>& args,
                         const ProcessSetup& setup)
{
    std::vector<std::string> job = {"-n", std::to_string(processes), PRIMESEARCH_BINARY};
    job.insert(job.end(), args.begin(), args.end());
    return start_process(MPI_LAUNCHER, job, setup);
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(Faults, ClosedPipeOnStandardOutputIsReportedNotFatal)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader has gone away
    ProcessSetup pipe_out;
    pipe_out.stdout_fd = ends[1];
    StartedProcess child =
        start({"method=simple", "size=32", "seed=1", "output=" + dir + "/p"}, pipe_out);
    ::close(ends[1]);
    const int status = wait_process(child, 120);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(child.err_path), "cannot write standard output: Broken pipe\n");
    EXPECT_TRUE(is_probable_prime(read_file(dir + "/p")));  // the result still arrives
}

// A closed standard stream must not lend its descriptor to the result file,
// or the report line or a message would land among the prime's digits.
TEST_F(Faults, ClosedStandardStreamsKeepOutOfTheResultFile)
{
    ProcessSetup no_output;
    no_output.close_stdout = true;
    StartedProcess quiet =
        start({"method=simple", "size=32", "seed=1", "output=" + dir + "/p"}, no_output);
    int status = wait_process(quiet, 120);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(quiet.err_path), "cannot write standard output: Bad file descriptor\n");
    EXPECT_TRUE(std::regex_match(read_file(dir + "/p"), std::regex("[1-9][0-9]*")))
        << read_file(dir + "/p");

    ProcessSetup no_error;
    no_error.close_stderr = true;
    StartedProcess mute = start({"output=" + dir + "/q", "size=5"}, no_error);
    status = wait_process(mute, 60);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(dir + "/q"), "");
}

TEST_F(Faults, ResultFileThatCannotBeOpened)
{
    for (const std::string& name : {dir, std::string("/proc/self/no-such-entry")}) {
        const ProcessResult r = run_process(PRIMESEARCH_BINARY, {"method=simple", "output=" + name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "illegal output filename: " + name + "\n");
    }
}

// An OpenMP team larger than the user may start (RLIMIT_NPROC) ends in one
// line and status 1, without a hang or an abort, and the result file stays
// empty. As root the tool runs as a user of its own (see limit_threads), who
// must be able to create the file.
TEST_F(Faults, UnstartableOpenMpTeamEndsWithOneLine)
{
    ::chmod(dir.c_str(), 0777);
    ProcessSetup limited;
    limited.max_tasks = 2;
    limited.env = {"OMP_NUM_THREADS=8"};
    limited.timeout_seconds = 60;
    const ProcessResult r = run_process(
        PRIMESEARCH_BINARY, {"method=omp", "size=32", "seed=1", "output=" + dir + "/p"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot start 8 threads: Resource temporarily unavailable\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir + "/p"), "");
}

// Killed while searching at a size that takes far longer than the test: the
// process ends at once and the result file, opened at start-up, stays empty.
TEST_F(Faults, InterruptOrTerminateMidSearchLeavesTheResultFileEmpty)
{
    struct Case {
        std::string method;
        int signal;
    };
    const std::vector<Case> cases = {
        {"simple", SIGINT}, {"omp", SIGTERM}, {"omp", SIGINT}, {"threaded", SIGTERM}};
    for (const Case& c : cases) {
        const std::string shown = c.method + " signal " + std::to_string(c.signal);
        const std::string result = dir + "/" + c.method + std::to_string(c.signal);
        ProcessSetup setup;
        setup.stdout_path = "/dev/null";
        setup.env = {"OMP_NUM_THREADS=2"};
        StartedProcess child = start({"method=" + c.method, "threads=2", "size=65536", "seed=3",
                                      "output=" + result},
                                     setup);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(still_running(child)) << shown << ": " << read_file(child.err_path);
        ::kill(child.pid, c.signal);
        const int status = wait_process(child, 10);
        ASSERT_NE(status, -1) << shown << ": still running after the signal";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << shown;
        EXPECT_TRUE(file_exists(result)) << shown;
        EXPECT_EQ(read_file(result), "") << shown;
        EXPECT_EQ(read_file(child.err_path), "") << shown;
    }
}

// Alive and not a zombie: a process that has ended but whose new parent
// (here possibly a container's init that reaps nothing) has not collected it
// is gone for every purpose of these tests.
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t end_of_name = line.rfind(')');
    return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
           line[end_of_name + 2] != 'Z';
}

// A job of three processes searching at a size that never finishes here. One
// rank is killed, or the launcher gets a signal: the whole job ends within
// seconds, no rank is left, no result is written, and its status is not 0.
// MPICH's launcher, itself signalled, now and then returns 0 although every
// rank has ended by the signal: that status is the launcher's own, so there
// only what the ranks do is checked.
TEST_F(Faults, MpiJobEndsWholeWhenOneProcessDies)
{
    become_subreaper();
    struct Case {
        std::string shown;
        int rank;  // the rank to kill, or -1: signal the launcher
        int signal;
    };
    const std::vector<Case> cases = {
        {"worker killed", 1, SIGKILL},
        {"rank 0 killed", 0, SIGKILL},
        {"launcher interrupted", -1, SIGINT},
        {"launcher terminated", -1, SIGTERM},
    };
    for (const Case& c : cases) {
        const EveryDescendantEnded ended;
        const std::string result = dir + "/p";
        ProcessSetup setup;
        setup.stdout_path = "/dev/null";
        setup.env = mpi_job_env();
        StartedProcess job =
            start_job(3, {"method=mpi", "size=65536", "seed=2", "output=" + result}, setup);
        std::vector<pid_t> ranks;
        for (int tries = 0; tries < 3000 && ranks.size() < 3; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ranks = ranks_below(job.pid);
        }
        ASSERT_EQ(ranks.size(), 3u) << c.shown << ": " << read_file(job.err_path);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // into the search
        ASSERT_TRUE(still_running(job)) << c.shown << ": " << read_file(job.err_path);
        pid_t target = job.pid;
        for (const pid_t rank : ranks)
            if (c.rank >= 0 && rank_of(rank) == c.rank)
                target = rank;
        ASSERT_TRUE(c.rank < 0 || target != job.pid) << c.shown << ": rank not found";
        ::kill(target, c.signal);

        const int status = wait_process(job, 20);
        EXPECT_NE(status, -1) << c.shown << ": the job did not end";
        if (c.rank >= 0 || MPI_IMPLEMENTATION != "mpich") {
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.shown;
        }
        for (int tries = 0; tries < 500; ++tries) {
            bool any = false;
            for (const pid_t rank : ranks)
                any = any || alive(rank);
            if (!any)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const pid_t rank : ranks)
            EXPECT_FALSE(alive(rank)) << c.shown << ": rank process " << rank << " left behind";
        EXPECT_EQ(read_file(result), "") << c.shown;
    }
}

// The largest size the options accept draws 2^31-bit candidates (256 MB
// each; an MPI job sends them whole): a search that never ends, as asked,
// but that must get going rather than fail at start-up.
TEST_F(Faults, LargestSizeStartsSearching)
{
    become_subreaper();
    for (const std::string method : {"simple", "omp", "threaded", "mpi"}) {
        const EveryDescendantEnded ended;
        ProcessSetup setup;
        setup.stdout_path = "/dev/null";
        setup.env = mpi_job_env();
        setup.env.push_back("OMP_NUM_THREADS=2");
        const std::vector<std::string> args = {"method=" + method, "threads=2", "size=2147483647",
                                               "seed=5"};
        StartedProcess child = method == "mpi" ? start_job(3, args, setup) : start(args, setup);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(still_running(child)) << method << ": " << read_file(child.err_path);
        EXPECT_EQ(read_file(child.err_path), "") << method;
        ::kill(child.pid, SIGTERM);
        if (wait_process(child, 20) == -1)
            ADD_FAILURE() << method << ": did not end on SIGTERM";
    }
}

// Messages quote the user's bytes exactly, whatever they are.
TEST_F(Faults, ArgumentBytesAreQuotedExactly)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"method=simple", "size=3\n2"}, "illegal size: 3\n2\n"},
        {{"meth\nod=simple"}, "illegal option meth\nod\n"},
        {{"\n"}, "illegal option \n\n"},
        {{"\xff\xfe"}, "illegal option \xff\xfe\n"},
        {{"size=\xd9\xa6\xd9\xa4"}, "illegal size: \xd9\xa6\xd9\xa4\n"},  // Arabic-Indic 64
        {{"seed=\x7f" "1"}, "illegal seed: \x7f" "1\n"},
        {{"threads=\xc2\xa0" "4"}, "illegal number of threads: \xc2\xa0" "4\n"},  // no-break space
        {{"threads=\n\t 4", "size=32", "method=\xc3\xa9\xff"}, "illegal method \xc3\xa9\xff\n"},
        {{"method=simple", "output=" + dir + "/new\nline\xe2\x82\xac", "size=1"}, "illegal size: 1\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(PRIMESEARCH_BINARY, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(file_exists(dir + "/new\nline\xe2\x82\xac"));  // the name, byte for byte
}

TEST_F(Faults, LongestArgumentsTheKernelPasses)
{
    const auto fill = [](const std::string& name, char c, const std::string& tail = "") {
        return name + "=" + std::string(LONGEST_ARGUMENT - name.size() - 1 - tail.size(), c) + tail;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string digits = fill("size", '9');
    const std::string name = fill("output", 'n');
    const std::string method = fill("method", 'm');
    const std::string option = std::string(LONGEST_ARGUMENT, 'o');
    const std::vector<Case> cases = {
        {{"method=simple", digits}, 1, "illegal size: " + digits.substr(5) + "\n"},
        {{name}, 1, "illegal output filename: " + name.substr(7) + "\n"},
        {{option}, 1, "illegal option " + option + "\n"},
        {{method, "size=32"}, 1, "illegal method " + method.substr(7) + "\n"},
        // Leading zeros do not overflow: this is size 40.
        {{"method=simple", "seed=1", fill("size", '0', "40")}, 0, ""},
        // About 1 MB of arguments in all; the last occurrence wins.
        {{method, method, method, method, method, method, method, "method=simple", "size=32"},
         0, ""},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(PRIMESEARCH_BINARY, c.args);
        EXPECT_EQ(r.status, c.status) << c.err.substr(0, 40);
        EXPECT_TRUE(r.err == c.err) << "message of " << r.err.size() << " bytes for "
                                     << c.err.substr(0, 40);
        if (c.status == 0) {
            EXPECT_TRUE(parse_report_line(r.out)) << r.out;
        }
    }
}

FILE* refuse(const char*)
{
    return nullptr;
}

// Beyond what execve passes: a 1 MB argument given to the reader directly.
TEST(ReadOptionsFaults, MegabyteArgumentIsQuotedWhole)
{
    const std::string value(1 << 20, '7');
    for (const std::string name : {"size", "seed", "threads", "output"}) {
        const std::string argument = name + "=" + value;
        const char* argv[] = {"primesearch", argument.c_str()};
        Options options;
        const std::string message = read_options(2, argv, options, refuse);
        ASSERT_GT(message.size(), value.size()) << name;
        EXPECT_EQ(message.substr(message.size() - value.size() - 1), value + "\n") << name;
    }
}

}  // namespace
