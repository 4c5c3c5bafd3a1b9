// Option reading without side effects: integers as a stream reads them, and
// the argument rules (left to right, first fault ends, last one wins).
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReadInt, AsAStreamReadsASigned32BitInt)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"64", true, 64},           {"+64", true, 64},          {" 64", true, 64},
        {"\t\n\v\f\r64", true, 64}, {"64bits", true, 64},       {"0x40", true, 0},
        {"-0", true, 0},            {"-17", true, -17},         {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},   {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},             {"abc", false, 0},          {"+", false, 0},
        {"-", false, 0},            {"+-5", false, 0},          {"- 5", false, 0},
        {" ", false, 0},            {"64 ", true, 64},          {"1e3", true, 1},
    };
    for (const Case& c : cases) {
        int value = 12345;
        EXPECT_EQ(read_int(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
    int value = 0;
    EXPECT_FALSE(read_int(std::string("\0" "5", 2), value));  // NUL is not white space
}

std::vector<std::string> opened;

FILE* fake_open(const char* name)
{
    opened.push_back(name);
    static FILE* const FAKE = reinterpret_cast<FILE*>(&opened);
    const std::string text = name;
    return text.empty() || text.find("unwritable") != std::string::npos ? nullptr : FAKE;
}

struct Outcome {
    std::string message;
    Options options;
};

Outcome read(std::vector<std::string> args)
{
    args.insert(args.begin(), "primesearch");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    opened.clear();
    Outcome outcome;
    outcome.message = read_options(static_cast<int>(argv.size()), argv.data(), outcome.options,
                                   fake_open);
    return outcome;
}

TEST(ReadOptions, Messages)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "method not specified\n"},
        {{"method=simple"}, "size not specified\n"},
        {{"size=64"}, "method not specified\n"},
        {{"method"}, "illegal option method\n"},
        {{"=simple"}, "illegal option \n"},
        {{"Method=simple", "size=64"}, "illegal option Method\n"},
        {{"method=", "size=64"}, "method not specified\n"},
        {{"method=simple", "size=31"}, "illegal size: 31\n"},
        {{"method=simple", "size="}, "illegal size: \n"},
        {{"method=simple", "size=0x40"}, "illegal size: 0x40\n"},
        {{"size=1", "nonsense"}, "illegal size: 1\n"},
        {{"threads=0"}, "illegal number of threads: 0\n"},
        {{"threads=-3"}, "illegal number of threads: -3\n"},
        {{"seed=-1"}, "illegal seed: -1\n"},
        {{"seed=2147483648"}, "illegal seed: 2147483648\n"},
        {{"seed=x"}, "illegal seed: x\n"},
        {{"output="}, "illegal output filename: \n"},
        {{"output=unwritable"}, "illegal output filename: unwritable\n"},
        {{"size=64", "bogus=1"}, "illegal option bogus\n"},
        {{"size=64", "method==x"}, ""},
        {{"method=simple", "size=32"}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(read(c.args).message, c.message) << shown;
    }
}

TEST(ReadOptions, ValuesDefaultsAndLastOccurrence)
{
    Outcome o = read({"method=simple=x", "size=64", "size=128", "threads=3", "seed=0",
                      "threads=5"});
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.options.method, "simple=x");
    EXPECT_EQ(o.options.size, 128);
    EXPECT_EQ(o.options.threads, 5);
    EXPECT_EQ(o.options.seed, 0);
    EXPECT_EQ(o.options.output, nullptr);

    o = read({"method=omp", "size=64abc"});
    EXPECT_EQ(o.options.size, 64);
    EXPECT_EQ(o.options.threads, -1);
    EXPECT_EQ(o.options.seed, -1);
}

TEST(ReadOptions, OutputsOpenInOrderAndStopAtTheFirstFault)
{
    Outcome o = read({"output=a", "method=simple", "output=b", "size=64"});
    EXPECT_EQ(opened, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.options.output_name, "b");

    o = read({"output=a", "size=5", "output=b"});
    EXPECT_EQ(o.message, "illegal size: 5\n");
    EXPECT_EQ(opened, (std::vector<std::string>{"a"}));

    o = read({"output=unwritable", "output=b"});
    EXPECT_EQ(opened, (std::vector<std::string>{"unwritable"}));

    o = read({"output=x=y", "method=simple", "size=64"});
    EXPECT_EQ(opened, (std::vector<std::string>{"x=y"}));
}

}  // namespace
