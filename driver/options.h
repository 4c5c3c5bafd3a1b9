// Reading the command line: name=value arguments, left to right, the first
// faulty one ends the run. Reading has no side effect of its own: opening a
// result file goes through the opener the caller passes, so the reader can
// be driven (and fuzzed) without touching the file system.
#pragma once

#include <cstdio>
#include <string>

// The settings of one run. -1 marks a number that was not given.
struct Options {
    std::string method;
    int threads = -1;
    int size = -1;
    int seed = -1;
    FILE* output = nullptr;   // the last result file opened, or none
    std::string output_name;  // its name as the user wrote it
};

// Opens a result file for writing ("w"); null when it can't be opened.
using OutputOpener = FILE* (*)(const char* name);

// Reads an integer as a stream reads a signed 32-bit int: leading white
// space, one optional sign, digits up to the first non-digit. False when no
// digit is found or the number does not fit.
bool read_int(const std::string& text, int& value);

// The value of the last method option in argv[1..argc-1], read ahead of the
// options and whatever they hold, or an empty string: what a process must
// know before it opens its result file, and even when its options fail.
std::string method_named(int argc, const char* const* argv);

// Reads argv[1..argc-1] into options, opening each output at once with
// open_output, then checks that method and size were given. Returns the
// one-line message that ends the run, or an empty string.
std::string read_options(int argc, const char* const* argv, Options& options,
                         OutputOpener open_output);
