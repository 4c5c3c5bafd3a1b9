// A worker's messages to and from rank 0 in an mpi job, for the worker of
// method mpi and for benchmark workers that stand in for it: whatever a
// worker does with a candidate, it asks for it and reports it only here.
// buffer holds candidate_bytes(size) bytes, its size the bound of each receive.
#pragma once

#include <vector>

// Sends a request to rank 0 and receives its answer into buffer: true for a
// candidate (now in buffer), false for stop.
bool request_candidate(std::vector<unsigned char>& buffer);

// Sends the candidate in buffer, as received, to rank 0 as found.
void send_found(const std::vector<unsigned char>& buffer);
