// The tool as a real process: exact standard error, exit status, report line
// and result-file effects for a table of argument lists, failed writes to the
// result file or to standard output reported as failures, and a thread pool
// the system cannot start reported in one line.
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

class Cli : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::vector<std::string> expand(std::vector<std::string> args) const
    {
        for (std::string& a : args)
            for (size_t at; (at = a.find("{dir}")) != std::string::npos;)
                a.replace(at, 5, dir);
        return args;
    }
    ProcessResult tool(const std::vector<std::string>& args, const ProcessSetup& setup = {})
    {
        return run_process(PRIMESEARCH_BINARY, expand(args), setup);
    }
    // A search whose args name {dir}/p as the result file, read right after it.
    SearchRun search(const std::vector<std::string>& args)
    {
        return search_run(tool(args), dir + "/p");
    }
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir + "/" + name) << text;
    }
    std::string dir;
};

enum class File { Absent, Empty, Untouched, Prime };

struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    bool report;
    std::vector<std::pair<std::string, File>> files;  // under {dir}, set up as "old"
};

TEST_F(Cli, ArgumentTable)
{
    const std::vector<Case> cases = {
        {{}, 1, "method not specified\n", false, {}},
        {{"method=simple"}, 1, "size not specified\n", false, {}},
        {{"size=64"}, 1, "method not specified\n", false, {}},
        {{"method"}, 1, "illegal option method\n", false, {}},
        {{"=simple"}, 1, "illegal option \n", false, {}},
        {{"Method=simple", "size=64"}, 1, "illegal option Method\n", false, {}},
        {{"method=SIMPLE", "size=64"}, 1, "illegal method SIMPLE\n", false, {}},
        {{"method=simple=x", "size=64"}, 1, "illegal method simple=x\n", false, {}},
        {{"method=", "size=64"}, 1, "method not specified\n", false, {}},
        {{"method=simple", "size=31"}, 1, "illegal size: 31\n", false, {}},
        {{"method=simple", "size="}, 1, "illegal size: \n", false, {}},
        {{"method=simple", "size=64", "threads=0"}, 1, "illegal number of threads: 0\n", false, {}},
        {{"method=simple", "size=64", "seed=-1"}, 1, "illegal seed: -1\n", false, {}},
        {{"method=simple", "size=64", "seed=2147483648"}, 1, "illegal seed: 2147483648\n", false,
         {}},
        {{"method=simple", "output="}, 1, "illegal output filename: \n", false, {}},
        {{"output={dir}/no/such/dir/p"}, 1, "illegal output filename: {dir}/no/such/dir/p\n",
         false, {}},
        {{"output={dir}/a", "size=5", "method=simple"}, 1, "illegal size: 5\n", false,
         {{"a", File::Empty}}},
        {{"size=1", "output={dir}/a"}, 1, "illegal size: 1\n", false, {{"a", File::Untouched}}},
        {{"output={dir}/a", "method=nope", "size=32"}, 1, "illegal method nope\n", false,
         {{"a", File::Empty}}},
        {{"method=simple", "size=32", "seed=0", "output={dir}/a"}, 0, "", true,
         {{"a", File::Prime}}},
        {{"output={dir}/a", "method=simple", "size=40", "output={dir}/b", "threads=7"}, 0, "",
         true, {{"a", File::Empty}, {"b", File::Prime}}},
        {{"method=simple", "size=64abc", "seed= +12"}, 0, "", true, {}},
        {{"method=threaded", "threads=3", "size=48", "output={dir}/a"}, 0, "", true,
         {{"a", File::Prime}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        for (const auto& [name, effect] : c.files)
            if (effect != File::Absent)
                write(name, "old");
        const ProcessResult r = tool(c.args);
        std::vector<std::string> expected_err = expand({c.err});
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, expected_err[0]) << shown;
        if (c.report)
            EXPECT_TRUE(parse_report_line(r.out)) << shown << r.out;
        else
            EXPECT_EQ(r.out, "") << shown;
        for (const auto& [name, effect] : c.files) {
            const std::string path = dir + "/" + name;
            const std::string text = read_file(path);
            switch (effect) {
            case File::Absent: EXPECT_FALSE(file_exists(path)) << shown; break;
            case File::Empty: EXPECT_EQ(text, "") << shown << name; break;
            case File::Untouched: EXPECT_EQ(text, "old") << shown << name; break;
            case File::Prime:
                EXPECT_TRUE(std::regex_match(text, std::regex("[1-9][0-9]*"))) << shown << text;
                EXPECT_TRUE(is_probable_prime(text)) << shown << text;
                break;
            }
        }
    }
}

// Both searches reported, with the same count, and wrote the same prime.
void expect_same_answer(const SearchRun& a, const SearchRun& b)
{
    ASSERT_NE(a.answer.count, 0u) << a.out;  // 0: no report line
    ASSERT_NE(b.answer.count, 0u) << b.out;
    EXPECT_EQ(a.answer.count, b.answer.count);
    EXPECT_EQ(b.answer.prime, a.answer.prime);
}

TEST_F(Cli, ReportAndFileAgreeAcrossRuns)
{
    const std::vector<std::string> args = {"method=simple", "size=100", "seed=17",
                                           "size=128", "output={dir}/p"};
    const SearchRun first = search(args), second = search(args);
    ASSERT_EQ(first.status, 0);
    ASSERT_NO_FATAL_FAILURE(expect_same_answer(first, second));
    EXPECT_EQ(bit_length(first.answer.prime), 128u);  // the last size wins
    const Answer oracle = first_prime_of_sequence(17, 128);
    EXPECT_EQ(first.answer.prime, oracle.prime);
    EXPECT_EQ(first.answer.count, oracle.count);
}

TEST_F(Cli, ThreadedWithOneWorkerAgreesWithSimple)
{
    const std::vector<std::string> common = {"size=96", "seed=23", "output={dir}/p"};
    std::vector<std::string> simple = common, threaded = common;
    simple.push_back("method=simple");
    threaded.insert(threaded.end(), {"method=threaded", "threads=1"});
    const SearchRun s = search(simple), t = search(threaded);
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(t.status, 0) << t.err;
    ASSERT_NO_FATAL_FAILURE(expect_same_answer(s, t));

    // Without threads: one worker per hardware thread, and a drawn prime.
    const ProcessResult automatic = tool({"method=threaded", "size=64", "seed=4"});
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_TRUE(parse_report_line(automatic.out)) << automatic.out;
}

TEST_F(Cli, UnstartableThreadsEndWithOneLine)
{
    // With max_tasks 3 the pool fails at its third worker, with 1 at its
    // first. More workers than the system can ever run fail before any
    // starts (the 2000 tasks are a net: without that check the run takes
    // minutes and is killed). Whatever the count, the run ends with one line
    // and status 1, the result file created and left empty. As root the
    // tool runs as another user, who must be able to create it.
    ::chmod(dir.c_str(), 0777);
    const struct {
        std::vector<std::string> threads;
        int max_tasks;
        std::string err;
    } cases[] = {
        {{"threads=2147483647"}, 2000,
         "cannot start 2147483647 threads: Resource temporarily unavailable\n"},
        {{"threads=1000"}, 3, "cannot start 1000 threads: Resource temporarily unavailable\n"},
        {{"threads=1"}, 1, "cannot start 1 thread: Resource temporarily unavailable\n"},
        {{"threads=64"}, 1, "cannot start 64 threads: Resource temporarily unavailable\n"},
        {{}, 1, ""},  // automatic: the count is the machine's
    };
    for (const auto& c : cases) {
        // A file per case: each run is another user, who cannot reopen the last one's.
        const std::string file = "p" + std::to_string(&c - cases);
        std::vector<std::string> args = {"method=threaded", "size=32", "seed=3",
                                         "output={dir}/" + file};
        args.insert(args.end(), c.threads.begin(), c.threads.end());
        ProcessSetup limited;
        limited.max_tasks = c.max_tasks;
        limited.timeout_seconds = 30;
        const ProcessResult r = tool(args, limited);
        const std::string shown = c.threads.empty() ? "automatic" : c.threads[0];
        EXPECT_EQ(r.status, 1) << shown;
        if (c.err.empty())
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex("cannot start [1-9][0-9]* threads?: Resource temporarily "
                                  "unavailable\n")))
                << shown << r.err;
        else
            EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(file_exists(dir + "/" + file)) << shown;
        EXPECT_EQ(read_file(dir + "/" + file), "") << shown;
    }
}

TEST_F(Cli, FailedWritesAreFailures)
{
    // The result file on a full device: the report still comes out.
    ProcessResult r = tool({"method=simple", "size=32", "seed=1", "output=/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write output file /dev/full: No space left on device\n");
    EXPECT_TRUE(parse_report_line(r.out)) << r.out;

    // Standard output on a full device, then closed.
    ProcessSetup full;
    full.stdout_path = "/dev/full";
    r = tool({"method=simple", "size=32", "seed=1", "output={dir}/p"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write standard output: No space left on device\n");
    EXPECT_TRUE(is_probable_prime(read_file(dir + "/p")));

    ProcessSetup closed;
    closed.close_stdout = true;
    r = tool({"method=simple", "size=32", "seed=1"}, closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write standard output: Bad file descriptor\n");
}

}  // namespace
