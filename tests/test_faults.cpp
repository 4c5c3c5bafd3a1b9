// Faults from outside, with the tool as a real process: broken or missing
// standard streams, signals mid-search, an MPI job losing a process, the
// largest size, and argument bytes that no other test sends (newlines,
// non-ASCII, arguments at the kernel's length limit). A process searching at
// a big size never finishes on its own, so each of those tests ends it
// itself, and no outcome depends on when.
#include "tests/mpi_launch.h"
#include "tests/support.h"

#include "driver/options.h"

#include <fcntl.h>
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

const std::regex REPORT_LINE(R"(processed [1-9][0-9]* numbers in \S+ seconds \(\S+ n/s\)\n)");

// A running tool whose standard error goes to a file; its own process group,
// so that a failed test can end it with everything it started.
struct Child {
    pid_t pid = -1;
    std::string err_path;
};

constexpr int CLOSED = -2;  // a standard stream the child starts without

struct Launch {
    std::vector<std::string> env;       // extra NAME=value entries
    int out = -1;                       // standard output: a descriptor, -1 for /dev/null, CLOSED
    bool close_err = false;             // start without standard error
    std::vector<std::string> launcher;  // e.g. mpiexec -n 3, before the tool
};

Child start(const std::string& dir, const std::vector<std::string>& args, Launch launch = {})
{
    Child child;
    child.err_path = dir + "/stderr";
    std::vector<std::string> strings = launch.launcher;
    strings.push_back(PRIMESEARCH_BINARY);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::setpgid(0, 0);
        for (std::string& e : launch.env)
            ::putenv(e.data());
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(launch.out >= 0 ? launch.out : ::open("/dev/null", O_WRONLY), 1);
        ::dup2(::open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        if (launch.out == CLOSED)
            ::close(1);
        if (launch.close_err)
            ::close(2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(child.pid, child.pid);
    return child;
}

// Waits up to seconds for the child to end; its wait status, or -1 after
// killing a child that did not end in time.
int finish(const Child& child, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

bool running(const Child& child)
{
    int status = 0;
    return ::waitpid(child.pid, &status, WNOHANG) == 0;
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
    Launch launch;
    launch.out = ends[1];
    const Child child =
        start(dir, {"method=simple", "size=32", "seed=1", "output=" + dir + "/p"}, launch);
    ::close(ends[1]);
    const int status = finish(child, 120);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(child.err_path), "cannot write standard output: Broken pipe\n");
    EXPECT_TRUE(is_probable_prime(read_file(dir + "/p")));  // the result still arrives
}

// A closed standard stream must not lend its descriptor to the result file,
// or the report line or a message would land among the prime's digits.
TEST_F(Faults, ClosedStandardStreamsKeepOutOfTheResultFile)
{
    Launch no_output;
    no_output.out = CLOSED;
    const Child quiet =
        start(dir, {"method=simple", "size=32", "seed=1", "output=" + dir + "/p"}, no_output);
    int status = finish(quiet, 120);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(quiet.err_path), "cannot write standard output: Bad file descriptor\n");
    EXPECT_TRUE(std::regex_match(read_file(dir + "/p"), std::regex("[1-9][0-9]*")))
        << read_file(dir + "/p");

    Launch no_error;
    no_error.close_err = true;
    const Child mute = start(dir, {"output=" + dir + "/q", "size=5"}, no_error);
    status = finish(mute, 60);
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

// An OpenMP team larger than the system lets the process start: the OpenMP
// runtime ends the run with its own one line (GCC's libgomp puts an empty
// line before it) and status 1, without a hang or an abort, and the result
// file stays empty. As root the tool runs as a
// user of its own (see limit_threads), who must be able to create the file.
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
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\n?libgomp: [^\n]*\n"))) << r.err;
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
        const Child child = start(dir, {"method=" + c.method, "threads=2", "size=65536", "seed=3",
                                        "output=" + result},
                                  {{"OMP_NUM_THREADS=2"}, -1, false, {}});
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(running(child)) << shown << ": " << read_file(child.err_path);
        ::kill(child.pid, c.signal);
        const int status = finish(child, 10);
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
        const Child job = start(dir, {"method=mpi", "size=65536", "seed=2", "output=" + result},
                                {mpi_job_env(), -1, false, {MPI_LAUNCHER, "-n", "3"}});
        std::vector<pid_t> ranks;
        for (int tries = 0; tries < 3000 && ranks.size() < 3; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ranks = ranks_below(job.pid);
        }
        ASSERT_EQ(ranks.size(), 3u) << c.shown << ": " << read_file(job.err_path);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // into the search
        ASSERT_TRUE(running(job)) << c.shown << ": " << read_file(job.err_path);
        pid_t target = job.pid;
        for (const pid_t rank : ranks)
            if (c.rank >= 0 && rank_of(rank) == c.rank)
                target = rank;
        ASSERT_TRUE(c.rank < 0 || target != job.pid) << c.shown << ": rank not found";
        ::kill(target, c.signal);

        const int status = finish(job, 20);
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
    struct Case {
        std::string method;
        std::vector<std::string> launcher;
    };
    const std::vector<Case> cases = {
        {"simple", {}}, {"omp", {}}, {"threaded", {}}, {"mpi", {MPI_LAUNCHER, "-n", "3"}}};
    for (const Case& c : cases) {
        const EveryDescendantEnded ended;
        std::vector<std::string> env = mpi_job_env();
        env.push_back("OMP_NUM_THREADS=2");
        const Child child = start(dir, {"method=" + c.method, "threads=2", "size=2147483647",
                                        "seed=5"},
                                  {env, -1, false, c.launcher});
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(running(child)) << c.method << ": " << read_file(child.err_path);
        EXPECT_EQ(read_file(child.err_path), "") << c.method;
        ::kill(child.pid, SIGTERM);
        if (finish(child, 20) == -1)
            ADD_FAILURE() << c.method << ": did not end on SIGTERM";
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
            EXPECT_TRUE(std::regex_match(r.out, REPORT_LINE)) << r.out;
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
