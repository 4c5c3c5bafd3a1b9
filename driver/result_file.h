// The result file: opened (created or emptied) when its option is read,
// written after the search through what was opened then and nothing else.
// The name is never looked up again: a link or a directory swapped in
// meanwhile redirects nothing. Whatever else writes the same file at the same
// time, it ends up holding one whole prime, or what it held before.
#pragma once

#include <gmp.h>

#include <cstdio>
#include <string>

// Opens name for writing as stdio's "w" does, and keeps its directory open
// beside it. A file that is also this process's standard output or error,
// or what one of them reaches through the processes above it (the output of
// the mpi job it is a rank of), is not emptied: what the shell put there
// stays. Null when it can't be opened.
FILE* open_result_file(const char* name);

// Opens name for writing as open_result_file does, but never empties it:
// for a process that will not write the prime (a rank of an mpi job but
// rank 0), which must leave a file that another may be writing as it is.
FILE* create_result_file(const char* name);

// Writes the prime in decimal, no line end, into file (opened by
// open_result_file under name), then closes it. Returns the one-line message
// naming the file when writing fails; the file then holds what it held
// before.
std::string write_result(FILE* file, const std::string& name, const mpz_t prime);
