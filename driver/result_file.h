// Writing the prime into the result file, which the option reading opened
// (created or emptied) long before. Whatever else writes the same file at
// the same time, it ends up holding one whole prime, or what it held before.
#pragma once

#include <gmp.h>

#include <cstdio>
#include <string>

// Writes the prime in decimal, no line end, into the file that file holds
// open under name, then closes file. Returns the one-line message naming the
// file when writing fails; the file then holds what it held before.
std::string write_result(FILE* file, const std::string& name, const mpz_t prime);
