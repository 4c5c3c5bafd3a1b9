// libFuzzer target for read_options. The input bytes, split at each zero byte
// (which no real argument can hold), are the arguments after the program's
// name. Every answer is held against a model of the option rules whose
// numbers are read by a std::istringstream, the reference that read_int
// mimics by hand, and against the rules' plain consequences: one known
// message, numbers in range, outputs opened in order and only up to the
// first fault.
#include "driver/options.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

// The fake opener: it refuses an empty name and a name starting with '!',
// and hands out distinct tokens that nobody dereferences.
std::vector<std::string> opened_names;
char file_tokens[MAX_ARGUMENTS];

FILE* fake_open(const char* name)
{
    opened_names.emplace_back(name);
    if (name[0] == '\0' || name[0] == '!')
        return nullptr;
    return reinterpret_cast<FILE*>(&file_tokens[opened_names.size() - 1]);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "option rule broken: %s\n", what);
        std::abort();
    }
}

bool stream_reads_int(const std::string& text, int& value)
{
    std::istringstream in(text);
    int number = 0;
    if (!(in >> number))
        return false;
    value = number;
    return true;
}

struct Expected {
    Options options;
    std::string message;
    std::vector<std::string> opened;  // output values up to the first fault
    size_t last_opened = SIZE_MAX;    // index into opened of the result file
};

Expected model(const std::vector<std::string>& args)
{
    Expected e;
    for (const std::string& argument : args) {
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            e.message = "illegal option " + argument + "\n";
            return e;
        }
        const std::string name = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        int number = 0;
        if (name == "method") {
            e.options.method = value;
        } else if (name == "threads" || name == "size" || name == "seed") {
            const int least = name == "threads" ? 1 : name == "size" ? 32 : 0;
            if (!stream_reads_int(value, number) || number < least) {
                e.message = (name == "threads" ? "illegal number of threads: "
                             : name == "size"  ? "illegal size: "
                                               : "illegal seed: ") +
                            value + "\n";
                return e;
            }
            (name == "threads" ? e.options.threads
             : name == "size"  ? e.options.size
                               : e.options.seed) = number;
        } else if (name == "output") {
            e.opened.push_back(value);
            if (value.empty() || value[0] == '!') {
                e.message = "illegal output filename: " + value + "\n";
                return e;
            }
            e.last_opened = e.opened.size() - 1;
            e.options.output_name = value;
        } else {
            e.message = "illegal option " + name + "\n";
            return e;
        }
    }
    if (e.options.method.empty())
        e.message = "method not specified\n";
    else if (e.options.size == -1)
        e.message = "size not specified\n";
    return e;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            args.back().push_back(static_cast<char>(data[i]));
        } else if (args.size() < MAX_ARGUMENTS) {
            args.emplace_back();
        } else {
            break;
        }
    }
    std::vector<const char*> argv{"primesearch"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());

    opened_names.clear();
    Options options;
    const std::string message =
        read_options(static_cast<int>(argv.size()), argv.data(), options, fake_open);
    const Expected expected = model(args);

    check(message == expected.message, "message differs from the rules");
    check(opened_names == expected.opened, "opener calls differ from the output arguments");

    bool any_newline = false;
    for (const std::string& a : args)
        any_newline = any_newline || a.find('\n') != std::string::npos;
    if (!message.empty()) {
        check(message.back() == '\n', "message without line end");
        check(any_newline || message.find('\n') == message.size() - 1, "message of several lines");
        bool known = message == "method not specified\n" || message == "size not specified\n";
        for (const char* prefix : {"illegal option ", "illegal number of threads: ",
                                   "illegal size: ", "illegal seed: ", "illegal output filename: "})
            known = known || starts_with(message, prefix);
        check(known, "unknown message");
        return 0;
    }
    check(!options.method.empty(), "accepted without a method");
    check(options.size >= 32, "accepted a size below 32");
    check(options.threads == -1 || options.threads >= 1, "accepted a thread count below 1");
    check(options.seed >= -1, "accepted a negative seed");
    check(options.method == expected.options.method, "method differs");
    check(options.threads == expected.options.threads, "threads differs");
    check(options.size == expected.options.size, "size differs");
    check(options.seed == expected.options.seed, "seed differs");
    check(options.output_name == expected.options.output_name, "output name differs");
    if (expected.last_opened == SIZE_MAX)
        check(options.output == nullptr, "a result file nobody asked for");
    else
        check(options.output == reinterpret_cast<FILE*>(&file_tokens[expected.last_opened]),
              "the result file is not the last one opened");
    return 0;
}
