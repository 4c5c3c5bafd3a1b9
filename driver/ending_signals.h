// A stretch of the main thread that no signal may cut short: while it runs,
// every signal that would end the process waits for its end, then acts as
// it would have.
#pragma once

// Blocks on the calling thread every signal whose default action ends the
// process and that the process does not ignore, also one the process
// handles (an MPI library takes SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL for
// itself), and makes any other thread that takes one wait for
// release_ending_signals().
void hold_ending_signals();
// Ends the stretch: what was held back acts now, by its default action or
// the process's own handler.
void release_ending_signals();
