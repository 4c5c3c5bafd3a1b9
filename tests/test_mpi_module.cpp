// The module of method mpi as the program finds it: simple, threaded and omp
// map no MPI library (the dynamic loader's own list of what it loaded, with
// method mpi as the check that the list shows one); the program copied into
// an installed layout finds its module by its own path; a program without
// its module refuses method mpi in one line, alone and as a job, and still
// runs every other method.
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MpiModule : public ::testing::Test {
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
        fs::remove_all(dir);
    }
    // The program copied to {dir}/bin, with its module where an installation
    // puts it when with_module.
    std::string installed_copy(bool with_module)
    {
        const fs::path bin = fs::path(dir) / "bin";
        fs::create_directories(bin);
        fs::copy_file(PRIMESEARCH_BINARY, bin / "primesearch");
        if (with_module) {
            const fs::path modules = bin / PRIMESEARCH_MPI_MODULE_FROM_PROGRAM;
            fs::create_directories(modules);
            fs::copy_file(PRIMESEARCH_MPI_MODULE_FILE,
                          modules / fs::path(PRIMESEARCH_MPI_MODULE_FILE).filename());
        }
        return (bin / "primesearch").string();
    }
    std::string dir;
};

// The files of every library the loader mapped, from LD_DEBUG=libs.
std::vector<std::string> loaded_libraries(const std::string& debug_output)
{
    static const std::regex INIT(R"(calling init: (\S+))");
    std::vector<std::string> libraries;
    for (std::sregex_iterator it(debug_output.begin(), debug_output.end(), INIT), end; it != end;
         ++it)
        libraries.push_back((*it)[1]);
    return libraries;
}

void expect_answer(const Answer& answer, const Answer& expected)
{
    EXPECT_EQ(answer.count, expected.count);
    EXPECT_EQ(answer.prime, expected.prime);
}

bool names_mpi(const std::string& library)
{
    const std::string file = fs::path(library).filename().string();
    return file.find("libmpi") == 0 || file.find("libopen-") == 0 ||
           file.find("libpmix") == 0 || file.find("libhwloc") == 0 ||
           file.find("libevent") == 0 || file.find("primesearch-") == 0;
}

TEST_F(MpiModule, OnlyMethodMpiLoadsMpi)
{
    struct Run {
        std::vector<std::string> args;
        bool loads_mpi;
    };
    const std::vector<Run> runs = {
        {{"method=simple"}, false},
        {{"method=threaded", "threads=2"}, false},
        {{"method=omp"}, false},
        {{"method=mpi"}, true},
    };
    for (const Run& run : runs) {
        std::vector<std::string> args = run.args;
        args.insert(args.end(), {"size=128", "seed=3"});
        ProcessSetup setup;
        setup.env = {"LD_DEBUG=libs", "OMP_NUM_THREADS=2"};
        const ProcessResult process = run_process(PRIMESEARCH_BINARY, args, setup);
        ASSERT_EQ(process.status, 0) << args[0] << ": " << process.err;
        const std::vector<std::string> libraries = loaded_libraries(process.err);
        ASSERT_FALSE(libraries.empty()) << "no LD_DEBUG output: " << process.err;
        std::string mpi_libraries;
        for (const std::string& library : libraries)
            if (names_mpi(library))
                mpi_libraries += library + " ";
        EXPECT_EQ(!mpi_libraries.empty(), run.loads_mpi) << args[0] << " loaded " << mpi_libraries;
    }
}

TEST_F(MpiModule, InstalledLayoutFindsItsModule)
{
    const std::string program = installed_copy(true);
    const SearchRun run = run_tool_search(program, {"method=mpi", "size=128", "seed=3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expect_answer(run.answer, first_prime_of_sequence(3, 128));
}

TEST_F(MpiModule, MissingModuleIsOneLine)
{
    const std::string program = installed_copy(false);
    const std::regex MESSAGE("cannot load the mpi method: [^\n]*" +
                             fs::path(PRIMESEARCH_MPI_MODULE_FILE).filename().string() +
                             ": [^\n]+\n");
    const std::string result = dir + "/p";
    const ProcessResult alone =
        run_process(program, {"method=mpi", "size=128", "seed=3", "output=" + result});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_TRUE(std::regex_match(alone.err, MESSAGE)) << alone.err;
    EXPECT_EQ(read_file(result), "");

    // Every process of a job says so and ends: none is left waiting.
    ProcessSetup setup;
    setup.env = mpi_job_env();
    setup.timeout_seconds = 60;
    const ProcessResult job =
        run_process(MPI_LAUNCHER, {"-n", "2", program, "method=mpi", "size=128", "seed=3"}, setup);
    EXPECT_NE(job.status, 0);
    EXPECT_LT(job.status, 128) << "the job was killed: " << job.err;
    EXPECT_NE(job.err.find("cannot load the mpi method: "), std::string::npos) << job.err;

    // The other methods do not need it.
    const SearchRun simple = run_tool_search(program, {"method=simple", "size=128", "seed=3"});
    ASSERT_EQ(simple.status, 0) << simple.err;
    expect_answer(simple.answer, first_prime_of_sequence(3, 128));
}

}  // namespace
