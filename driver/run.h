// One run of the tool: options, the small-prime table, the timed search, the
// report. Returns the exit status: 0 after a search has run, 1 after a message.
#pragma once

int run(int argc, char** argv);
