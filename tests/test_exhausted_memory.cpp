// Memory that cannot be had: the tool as a real process under an
// address-space limit (RLIMIT_AS) too low for the table of small primes.
// The limit is found, not guessed: the least address space in which a run
// that ends before the table (no size given) still ends normally, plus a
// margin below the table's smallest part, the 6 MB bitset. So the test
// follows the libraries the tool loads and any change of the table's layout.
#include "tests/oracles.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr unsigned long long MIB = 1ull << 20;
constexpr unsigned long long MARGIN = 2 * MIB;

ProcessResult tool_within(unsigned long long address_space, const std::vector<std::string>& args)
{
    ProcessSetup setup;
    setup.max_address_space = address_space;
    setup.timeout_seconds = 60;
    return run_process(PRIMESEARCH_BINARY, args, setup);
}

// The least address space, to 64 KiB, in which the tool reads its options and
// ends with a message before it builds the table.
unsigned long long address_space_before_the_table()
{
    const auto ends_normally = [](unsigned long long space) {
        const ProcessResult r = tool_within(space, {"method=simple"});
        return r.status == 1 && r.err == "size not specified\n";
    };
    unsigned long long low = 0, high = 16 * 1024 * MIB;
    if (!ends_normally(high))
        return 0;
    while (high - low > 64 * 1024) {
        const unsigned long long middle = low + (high - low) / 2;
        (ends_normally(middle) ? high : low) = middle;
    }
    return high;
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

}  // namespace
