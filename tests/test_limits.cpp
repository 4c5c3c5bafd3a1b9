// Limits of the system met by the tool as a real process: a file-size limit
// (ulimit -f) on the result file or on standard output is a failed write,
// one line and status 1, with no core and no partial prime; an OpenMP team
// the system cannot start is refused in one line before the region, where
// the runtime would end the run by SIGSEGV.
#include "tests/support.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
