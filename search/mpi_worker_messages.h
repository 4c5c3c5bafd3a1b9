// A worker's messages to and from rank 0 in an mpi job, for the worker of
// method mpi and for benchmark workers that stand in for it: whatever a
// worker does with a candidate, it asks for it and reports it only here.
// buffer holds candidate_bytes(size) bytes.
#pragma once

#include <vector>

// Sends a request to rank 0 and receives its answer into buffer: true for a
// candidate of size bits (now in buffer), false for stop. An answer of
// another tag or length, or work that is no odd number of size bits, throws
// MalformedMessage.
bool request_candidate(std::vector<unsigned char>& buffer, int size);

// Sends the candidate in buffer, as received, to rank 0 as found.
void send_found(const std::vector<unsigned char>& buffer);
