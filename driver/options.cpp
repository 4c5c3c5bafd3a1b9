// Option reading. Each message quotes the text exactly as the user gave it.
#include "driver/options.h"

#include <cstdint>
#include <cstring>

bool read_int(const std::string& text, int& value)
{
    size_t i = 0;
    // The white space of the "C" locale, as the stream skips it.
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) && text[i] != '\0')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const int64_t bound = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t magnitude = 0;
    bool overflow = false;
    size_t first_digit = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > bound) {
            overflow = true;
            magnitude = bound;
        }
    }
    if (i == first_digit || overflow)
        return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::string method_named(int argc, const char* const* argv)
{
    std::string method;
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], "method=", 7) == 0)
            method = argv[a] + 7;
    return method;
}

std::string read_options(int argc, const char* const* argv, Options& options,
                         OutputOpener open_output)
{
    for (int a = 1; a < argc; ++a) {
        const std::string argument = argv[a];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos)
            return "illegal option " + argument + "\n";
        const std::string name = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        int number = 0;
        if (name == "method") {
            options.method = value;
        } else if (name == "threads") {
            if (!read_int(value, number) || number < 1)
                return "illegal number of threads: " + value + "\n";
            options.threads = number;
        } else if (name == "size") {
            if (!read_int(value, number) || number < 32)
                return "illegal size: " + value + "\n";
            options.size = number;
        } else if (name == "seed") {
            if (!read_int(value, number) || number < 0)
                return "illegal seed: " + value + "\n";
            options.seed = number;
        } else if (name == "output") {
            FILE* file = open_output(value.c_str());
            if (!file)
                return "illegal output filename: " + value + "\n";
            // An earlier result file stays open as it was: created or emptied.
            options.output = file;
            options.output_name = value;
        } else {
            return "illegal option " + name + "\n";
        }
    }
    if (options.method.empty())
        return "method not specified\n";
    if (options.size == -1)
        return "size not specified\n";
    return "";
}
