// The report line and the result file, written after the timed search.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <string>

// "processed N numbers in S seconds (R n/s)\n"; S and R in the default
// stream format of a double (%g, 6 significant digits).
std::string report_line(uint32_t count, long long milliseconds);

// Writes line to standard output and flushes it. Returns the one-line
// message for a failed write, or an empty string.
std::string write_report(const std::string& line);

// Writes the prime in decimal, no line end, then closes the file. Returns the
// one-line message naming the file when writing or closing fails.
std::string write_result(FILE* file, const std::string& name, const mpz_t prime);
