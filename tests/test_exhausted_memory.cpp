// Memory that cannot be had: the tool as a real process under an
// address-space limit (RLIMIT_AS). The limits are found, not guessed, from
// the least address space in which a run that ends before the table (no
// size given) still ends normally: above it by less than the table's
// smallest part (the 6 MB bitset), the table cannot be built; above it by
// far more than the table and the threads but less than one candidate of
// the largest size (256 MiB), the search cannot hold its numbers. So the
// tests follow the libraries the tool loads and any change of the table's
// layout.
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include "prime/trial_division.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>

namespace {

constexpr unsigned long long MIB = 1ull << 20;
constexpr unsigned long long MARGIN = 2 * MIB;
constexpr size_t LARGEST_SIZE = 2147483647;

ProcessResult tool_within(unsigned long long address_space, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {})
{
    ProcessSetup setup;
    setup.max_address_space = address_space;
    setup.timeout_seconds = 60;
    setup.env = env;
    return run_process(PRIMESEARCH_BINARY, args, setup);
}

// The least address space, to 64 KiB, in which the tool reads its options and
// ends with a message before it builds the table; found once per test
// program.
unsigned long long address_space_before_the_table()
{
    static const unsigned long long found = [] {
    const auto ends_normally = [](unsigned long long space) {
        const ProcessResult r = tool_within(space, {"method=simple"});
        return r.status == 1 && r.err == "size not specified\n";
    };
    unsigned long long low = 0, high = 16 * 1024 * MIB;
    if (!ends_normally(high))
        return 0ull;
    while (high - low > 64 * 1024) {
        const unsigned long long middle = low + (high - low) / 2;
        (ends_normally(middle) ? high : low) = middle;
    }
    return high;
    }();
    return found;
}

TEST(ExhaustedMemory, TableThatCannotBeBuiltEndsWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const unsigned long long before = address_space_before_the_table();
    ASSERT_GT(before, 0u) << "the tool does not even start within 16 GiB";
    const std::string dir = make_temp_dir();
    const std::vector<std::string> args = {"output=" + dir + "/a", "method=simple", "size=256",
                                           "seed=1", "output=" + dir + "/b"};
    for (const char* name : {"a", "b"})
        std::ofstream(dir + "/" + name) << "old";

    ProcessResult r = tool_within(before + MARGIN, args);
    EXPECT_EQ(r.status, 1) << "a status of 134 is an abort";
    EXPECT_EQ(r.err, "cannot build the table of small primes: Cannot allocate memory\n");
    EXPECT_EQ(r.out, "");
    // Both result files as the options left them: emptied, nothing written.
    EXPECT_EQ(read_file(dir + "/a"), "");
    EXPECT_EQ(read_file(dir + "/b"), "");

    // With room for the table the same run finds its prime: what the limit
    // took away was the table's memory and nothing the options needed.
    r = tool_within(before + 512 * MIB, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_probable_prime(read_file(dir + "/b")));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The least address space, to 64 KiB, in which run ends with status 0.
unsigned long long address_space_to_succeed(const std::vector<std::string>& args,
                                            const std::vector<std::string>& env)
{
    unsigned long long low = 0, high = 16 * 1024 * MIB;
    if (tool_within(high, args, env).status != 0)
        return 0;
    while (high - low > 64 * 1024) {
        const unsigned long long middle = low + (high - low) / 2;
        (tool_within(middle, args, env).status == 0 ? high : low) = middle;
    }
    return high;
}

// Every address-space limit in the 8 MiB below the least in which a search
// of four threads succeeds: each run succeeds or ends in one line and
// status 1, never an abort or the runtime's own lines. Within those 8 MiB
// are limits at which the table fits but the threads' stacks do not (they
// are weighed against what is mapped once the table is built, not at
// start-up), and limits at which the stacks fit but a thread's numbers and
// buffers do not, or the last stack no longer fits beside what the first
// threads took meanwhile.
TEST(ExhaustedMemory, SearchesNearTheLimitEndInOneLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const std::regex one_line("cannot build the table of small primes: Cannot allocate memory\n|"
                              "cannot start 4 threads: (Cannot allocate memory|Resource "
                              "temporarily unavailable)\n|"
                              "cannot hold the numbers of a 2048-bit search: Cannot allocate "
                              "memory\n");
    const std::string dir = make_temp_dir();
    for (const std::string method : {"omp", "threaded"}) {
        const std::vector<std::string> env = {"OMP_NUM_THREADS=4"};
        const std::vector<std::string> args = {"method=" + method, "threads=4", "size=2048",
                                               "seed=1", "output=" + dir + "/p"};
        const unsigned long long enough = address_space_to_succeed(args, env);
        ASSERT_GT(enough, 0u) << method << " does not run within 16 GiB";
        for (unsigned long long below = 64 * 1024; below <= 8 * MIB; below += 512 * 1024) {
            const std::string shown =
                method + " at " + std::to_string(below / 1024) + " KiB below the least";
            const ProcessResult r = tool_within(enough - below, args, env);
            if (r.status == 0)
                continue;  // what fits varies a little from run to run
            EXPECT_EQ(r.status, 1) << shown << ": a status of 134 is an abort";
            EXPECT_TRUE(std::regex_match(r.err, one_line)) << shown << ": " << r.err;
            EXPECT_EQ(read_file(dir + "/p"), "") << shown;
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A search whose numbers do not fit, in every method and on every thread
// that searches: one line naming them and status 1, never an abort, and the
// result file as the options left it. With 128 MiB of room the first
// candidate of the largest size cannot be drawn (GMP's allocation fails);
// with 400 MiB it is drawn, and what testing it needs beside it cannot be
// had: a second worker's candidate, or the tool's own buffer where the
// trial-division pass splits the candidate into one (the AVX2 pass; the
// scalar pass needs none, and a lone tester would then search on).
TEST(ExhaustedMemory, SearchThatCannotHoldItsNumbersEndsWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const unsigned long long before = address_space_before_the_table();
    ASSERT_GT(before, 0u) << "the tool does not even start within 16 GiB";
    const std::string dir = make_temp_dir();
    const std::string line =
        "cannot hold the numbers of a 2147483647-bit search: Cannot allocate memory\n";
    struct Case {
        std::string method;
        std::vector<std::string> env;
        bool one_tester;
        unsigned long long least_room;  // the room in which no candidate can be drawn
    };
    const std::vector<Case> cases = {
        {"simple", {}, true, 128 * MIB},
        {"threaded", {}, false, 128 * MIB},
        {"omp", {"OMP_NUM_THREADS=2"}, false, 128 * MIB},
        // A world of one, without a launcher: MPI is initialised and the
        // search runs on rank 0. Open MPI starts a daemon for it, which
        // does not always start in 128 MiB.
        {"mpi", mpi_job_env(), true, 224 * MIB},
    };
    const bool split = std::string(pass_row(LARGEST_SIZE).name) == "avx2";
    for (const Case& c : cases) {
        for (const unsigned long long room : {c.least_room, 400 * MIB}) {
            if (room == 400 * MIB && c.one_tester && !split) {
                std::cout << "skipped " << c.method << " with 400 MiB: the trial-division pass "
                          << pass_row(LARGEST_SIZE).name << " keeps no buffer of its own\n";
                continue;
            }
            const std::string shown = c.method + " with " + std::to_string(room / MIB) + " MiB";
            const std::string result = dir + "/" + c.method;
            std::ofstream(result) << "old";
            const ProcessResult r = tool_within(
                before + room,
                {"method=" + c.method, "threads=2", "size=2147483647", "seed=1", "output=" + result},
                c.env);
            EXPECT_EQ(r.status, 1) << shown << ": a status of 134 is an abort";
            EXPECT_EQ(r.err, line) << shown;
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_EQ(read_file(result), "") << shown;
        }
    }

    // A job of two under the launcher: rank 0 draws, and its message to the
    // worker cannot be had beside the candidate (or the worker cannot take
    // it). The job ends whole with status 1; what the launcher adds is its
    // own.
    ProcessSetup job;
    job.max_address_space = before + 400 * MIB;
    job.timeout_seconds = 60;
    job.env = mpi_job_env();
    const std::string result = dir + "/job";
    const ProcessResult r = run_process(MPI_LAUNCHER,
                                        {"-n", "2", PRIMESEARCH_BINARY, "method=mpi",
                                         "size=2147483647", "seed=1", "output=" + result},
                                        job);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(r.err.find("GNU MP"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(result), "");
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
