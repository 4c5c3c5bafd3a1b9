// The report line, written after the timed search.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// "processed N numbers in S seconds (R n/s)\n"; S and R in the default
// stream format of a double (%g, 6 significant digits).
std::string report_line(uint32_t count, long long milliseconds);

// Writes line to standard output and flushes it. Returns the one-line
// message for a failed write, or an empty string.
std::string write_report(const std::string& line);
