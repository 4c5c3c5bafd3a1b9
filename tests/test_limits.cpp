// Limits of the system met by the tool as a real process: a file-size limit
// (ulimit -f) on the result file or on standard output is a failed write,
// one line and status 1, with no core and no partial prime; an OpenMP team
// the system cannot start is refused in one line before the region, where
// the runtime would end the run by SIGSEGV; a pool or team beyond any limit
// on threads, or on stacks too small for the search, is refused in one line
// before the search.
#include "tests/oracles.h"
#include "tests/process.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long MIB = 1024 * 1024;

class Limits : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The number of names in dir.
    int entries() const
    {
        int count = 0;
        DIR* listing = ::opendir(dir.c_str());
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
            count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
        if (listing)
            ::closedir(listing);
        return count;
    }
    std::string dir;
};

// A 512-bit prime has 155 digits: more than a limit of 120 bytes, which the
// report line keeps within.
TEST_F(Limits, FileSizeLimitIsAFailedWrite)
{
    prepare_prime_test();
    const std::string prime_512 = first_prime_of_sequence(3, 512).prime;
    const std::string result = "{dir}/p";
    const std::string too_large = "cannot write output file " + result + ": File too large\n";
    const std::string stdout_too_large = "cannot write standard output: File too large\n";
    struct Case {
        std::string shown;
        unsigned long long limit;
        bool stdout_to_file;
        int size;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"result file", 120, false, 512, 1, too_large},
        {"standard output", 0, true, 512, 1, stdout_too_large + too_large},
        {"both within the limit", MIB, true, 512, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string out = dir + "/out";
        ProcessSetup limited;
        limited.max_file_size = c.limit;
        if (c.stdout_to_file)
            limited.stdout_path = out;
        const ProcessResult r = run_process(
            PRIMESEARCH_BINARY,
            {"method=simple", "size=" + std::to_string(c.size), "seed=3", "output=" + dir + "/p"},
            limited);
        std::string err = c.err;
        for (size_t at; (at = err.find("{dir}")) != std::string::npos;)
            err.replace(at, 5, dir);
        EXPECT_EQ(r.status, c.status) << c.shown;  // 153 would be SIGXFSZ
        EXPECT_EQ(r.err, err) << c.shown;
        const std::string report = c.stdout_to_file ? read_file(out) : r.out;
        if (c.limit > 0) {
            EXPECT_TRUE(parse_report_line(report)) << c.shown << report;
        }
        // The prime whole, or nothing: the file as the options left it.
        EXPECT_EQ(read_file(dir + "/p"), c.status == 0 ? prime_512 : "") << c.shown;
        EXPECT_EQ(entries(), c.stdout_to_file ? 2 : 1) << c.shown << ": a file left beside p";
    }
}

// A team too large for the system's tasks, or for the stack of the thread
// that starts it, ends in one line and status 1; one that the runtime caps
// itself runs. The stack limit is set, as the machine's may be anything.
TEST_F(Limits, HugeOpenMpTeamEndsWithOneLineOrRuns)
{
    struct Case {
        std::vector<std::string> env;
        unsigned long long stack;
        std::string team;  // the count in the message, or empty: a valid run
    };
    const std::vector<Case> cases = {
        {{"OMP_NUM_THREADS=80000"}, 8 * MIB, "80000"},
        {{"OMP_NUM_THREADS=20000"}, 1 * MIB, "20000"},
        // Beyond INT_MAX: the runtime caps the team at its thread limit.
        {{"OMP_NUM_THREADS=2147483648"}, 8 * MIB, "2147483647"},
        {{"OMP_NUM_THREADS=80000", "OMP_THREAD_LIMIT=2"}, 8 * MIB, ""},
        {{"OMP_NUM_THREADS=80000", "OMP_DYNAMIC=true"}, 8 * MIB, ""},
    };
    for (const Case& c : cases) {
        const std::string shown = c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : "");
        ProcessSetup setup;
        setup.env = c.env;
        setup.max_stack = c.stack;
        setup.timeout_seconds = 60;
        const ProcessResult r = run_process(
            PRIMESEARCH_BINARY, {"method=omp", "size=64", "seed=1", "output=" + dir + "/p"}, setup);
        if (c.team.empty()) {
            EXPECT_EQ(r.status, 0) << shown << r.err;
            EXPECT_TRUE(parse_report_line(r.out)) << shown << r.out;
            EXPECT_TRUE(is_probable_prime(read_file(dir + "/p"))) << shown;
            continue;
        }
        EXPECT_EQ(r.status, 1) << shown;  // 139 would be SIGSEGV
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex("cannot start " + c.team +
                              " threads: (Resource temporarily unavailable|Cannot allocate "
                              "memory)\n")))
            << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(read_file(dir + "/p"), "") << shown;
    }
}

// A pids cgroup of its own below the test's, limited to max tasks: its
// directory, or empty where none can be made (not root, no pids controller).
std::string make_pids_cgroup(int max)
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line, base;
    while (std::getline(cgroups, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers == "pids")
            base = "/sys/fs/cgroup/pids" + path;
        else if (controllers.empty() && base.empty())
            base = "/sys/fs/cgroup" + path;
    }
    const std::string dir = base + "/primesearch-test-" + std::to_string(::getpid());
    if (base.empty() || (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST))
        return "";
    std::ofstream limit(dir + "/pids.max");
    if (!(limit << max << std::flush)) {
        ::rmdir(dir.c_str());
        return "";
    }
    return dir;
}

// Every limit that would stop a pool or team part-way refuses it at once,
// before any thread starts: the cgroup's pids.max (also for far more
// threads than that), the kernel's pid_max, and so on when no descriptor
// is left to read them with once the result file is open.
TEST_F(Limits, ThreadsBeyondALimitAreRefusedBeforeTheSearch)
{
    std::ifstream pid_max_file("/proc/sys/kernel/pid_max");
    long pid_max = 0;
    pid_max_file >> pid_max;
    const std::string cgroup = make_pids_cgroup(1000);
    struct Case {
        std::string shown;
        bool in_cgroup;
        unsigned long long max_files;
        std::vector<std::string> args;
        std::vector<std::string> env;
        long threads;  // in the message
    };
    const std::vector<Case> cases = {
        {"pids.max 1000", true, 0, {"method=threaded", "threads=1500"}, {}, 1500},
        {"pids.max 1000", true, 0, {"method=threaded", "threads=32767"}, {}, 32767},
        {"pids.max 1000", true, 0, {"method=omp"}, {"OMP_NUM_THREADS=1500"}, 1500},
        {"no free descriptor", false, 4, {"method=threaded", "threads=40000"}, {}, 40000},
        {"pid_max", false, 0, {"method=threaded", "threads=" + std::to_string(pid_max - 1)}, {},
         pid_max - 1},
    };
    for (const Case& c : cases) {
        if (c.in_cgroup && cgroup.empty()) {
            std::cout << "skipped " << c.shown << ": no pids cgroup can be made here\n";
            continue;
        }
        if (c.threads < 1)
            continue;
        ProcessSetup setup;
        setup.cgroup = c.in_cgroup ? cgroup : "";
        setup.max_files = c.max_files;
        setup.env = c.env;
        setup.timeout_seconds = 10;  // a pool failing part-way took 40 s and more
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"size=128", "seed=1", "output=" + dir + "/p"});
        const ProcessResult r = run_process(PRIMESEARCH_BINARY, args, setup);
        EXPECT_EQ(r.status, 1) << c.shown << " " << args[1];
        EXPECT_EQ(r.err, "cannot start " + std::to_string(c.threads) +
                             " threads: Resource temporarily unavailable\n")
            << c.shown;
        EXPECT_EQ(r.out, "") << c.shown;
        EXPECT_EQ(read_file(dir + "/p"), "") << c.shown;
    }
    if (!cgroup.empty())
        ::rmdir(cgroup.c_str());
}

// A stack too small for the search, of the thread that runs it or of the
// threads started for it (ulimit -s, OMP_STACKSIZE), is refused in one line
// before the search, for every method; stacks that hold the search and the
// team's records run, and so does a team whose OMP_STACKSIZE the runtime
// ignores.
TEST_F(Limits, StacksTooSmallAreRefusedBeforeTheSearch)
{
    const std::string own_stack = "cannot search on a stack of [0-9]+ KiB: the search needs 128 KiB\n";
    const std::string thread_stacks = "cannot start 2 threads: stacks of {} KiB, the search needs 128 KiB\n";
    struct Case {
        std::vector<std::string> args;
        unsigned long long stack_kib;
        std::string omp_stacksize;
        std::string err;  // a pattern; empty: the search runs
    };
    const auto stacks_of = [&](const std::string& kib) {
        return std::regex_replace(thread_stacks, std::regex("\\{\\}"), kib);
    };
    const std::vector<Case> cases = {
        // Below 20 KiB the dynamic loader itself may overflow now and then,
        // before the tool runs.
        {{"method=simple", "size=256"}, 20, "", own_stack},
        {{"method=simple", "size=2048"}, 32, "", own_stack},
        {{"method=simple", "size=256"}, 64, "", own_stack},
        {{"method=mpi", "size=256"}, 24, "", own_stack},
        {{"method=omp", "size=256"}, 24, "", own_stack},
        {{"method=threaded", "threads=2", "size=256"}, 24, "", stacks_of("24")},
        {{"method=omp", "size=256"}, 8192, "16K", stacks_of("16")},
        // Below the thread library's least stack the runtime keeps its
        // default, here 8 MiB, and the team runs.
        {{"method=omp", "size=2048"}, 8192, "1K", ""},
        {{"method=omp", "size=2048"}, 8192, "15K", ""},
        {{"method=omp", "size=256"}, 256, "", ""},
        {{"method=omp", "size=256"}, 256, "1M", ""},
        {{"method=threaded", "threads=2", "size=256"}, 256, "", ""},
    };
    for (const Case& c : cases) {
        const std::string shown = c.args[0] + " " + c.args.back() + " stack " +
                                  std::to_string(c.stack_kib) + " KiB " + c.omp_stacksize;
        ProcessSetup setup;
        setup.max_stack = c.stack_kib * 1024;
        setup.env = {"OMP_NUM_THREADS=2"};
        if (!c.omp_stacksize.empty())
            setup.env.push_back("OMP_STACKSIZE=" + c.omp_stacksize);
        setup.timeout_seconds = 60;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"seed=1", "output=" + dir + "/p"});
        const ProcessResult r = run_process(PRIMESEARCH_BINARY, args, setup);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << shown << r.err;
            EXPECT_TRUE(is_probable_prime(read_file(dir + "/p"))) << shown;
            continue;
        }
        EXPECT_EQ(r.status, 1) << shown;  // 139 would be SIGSEGV
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(read_file(dir + "/p"), "") << shown;
    }
}

}  // namespace
