// The wire format between the processes of an mpi job. A candidate travels
// as exactly candidate_bytes(size) bytes, least significant byte first, with
// no header and no length: every process takes size from its own command
// line, so every process of a job must be given the same size.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <string>

// Worker to rank 0: a request (no payload). Rank 0 to a worker: a candidate.
constexpr int TAG_WORK = 0;
// Worker to rank 0: the candidate that passed. Rank 0 to a worker: stop (no payload).
constexpr int TAG_DONE = 1;

// The whole bytes that hold size bits.
inline size_t candidate_bytes(int size)
{
    return (static_cast<unsigned>(size) + 7u) / 8u;
}

// Writes all candidate_bytes(size) bytes: a candidate has bit size-1 set.
inline void encode_candidate(unsigned char* bytes, const mpz_t candidate)
{
    mpz_export(bytes, nullptr, -1, 1, -1, 0, candidate);
}

inline void decode_candidate(mpz_t candidate, const unsigned char* bytes, size_t nbytes)
{
    mpz_import(candidate, nbytes, -1, 1, -1, 0, bytes);
}

// Whether nbytes = candidate_bytes(size) bytes hold what a candidate is: an
// odd number of exactly size bits.
inline bool holds_candidate(const unsigned char* bytes, size_t nbytes, int size)
{
    const unsigned top = static_cast<unsigned>(size - 1) % 8u;
    return nbytes == candidate_bytes(size) && (bytes[0] & 1u) && (bytes[nbytes - 1] >> top) == 1u;
}

// A message that breaks this format or the order of the messages, from the
// process of rank source; what says how, as a clause ("tag 7"). The job
// cannot go on: no process knows what its peer will send next.
struct MalformedMessage {
    int source;
    std::string what;
};
