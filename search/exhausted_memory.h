// Memory that a search cannot get: the run ends at once, from whichever of
// its threads asked, with one line and status 1. Nothing has been written
// then, so the result file stays as the options left it. The line is made
// before the search, as nothing can be made once memory has run out.
#pragma once

// Makes the line for a search of size bits and gives GMP allocation
// functions that end the run so (GMP's own would print their own line and
// abort, dumping core). Called before any GMP integer exists: the
// functions are malloc, realloc and free beneath, as GMP's own are.
void prepare_for_exhausted_memory(int size);

// Writes the line to standard error and ends the process with status 1;
// a second thread that gets here meanwhile waits for that end.
[[noreturn]] void end_with_exhausted_memory();
