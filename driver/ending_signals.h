// A stretch of the main thread that no signal may cut short: while it runs,
// every signal that would end the process waits for its end, then ends the
// process as it would have.
#pragma once

// Blocks on the calling thread every signal whose default action ends the
// process, and makes any other thread that takes one wait for
// release_ending_signals(); signals the process ignores or handles stay as they are.
void hold_ending_signals();
// Ends the stretch: what was held back acts now.
void release_ending_signals();
