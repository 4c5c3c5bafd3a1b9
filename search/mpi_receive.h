// The one receive of either role of an mpi job. It asks how much arrived
// before anything lands, so no message, of any length or tag, can write
// beyond the buffer: MPI libraries do not all keep to a receive's count
// (Open MPI's shared-memory single copy writes the whole message).
#pragma once

#include <mpi.h>

#include <cstddef>

// What a role takes under one tag: the message's name, for a message about
// it, and its exact length in bytes.
struct Incoming {
    const char* name;
    size_t bytes;
};

// Receives the next message from source (MPI_ANY_SOURCE for any) into
// buffer, which holds the longest of the two: under TAG_WORK a message of
// by_tag[0], under TAG_DONE one of by_tag[1]. Any other tag or length throws
// MalformedMessage (search/mpi_protocol.h), and the message is left
// unreceived.
MPI_Status receive_message(int source, unsigned char* buffer, const Incoming (&by_tag)[2]);
