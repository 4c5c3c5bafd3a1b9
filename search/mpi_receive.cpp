// The receive: probe, count, then a receive of exactly that message. With
// one thread and the probed source and tag named, the receive takes the
// message that was probed.
#include "search/mpi_receive.h"

#include "search/mpi_protocol.h"

#include <string>

namespace {

std::string bytes_text(int count)
{
    if (count == MPI_UNDEFINED)  // more than an int counts
        return "more than 2147483647 bytes";
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

MPI_Status receive_message(int source, unsigned char* buffer, const Incoming (&by_tag)[2])
{
    MPI_Status status;
    MPI_Probe(source, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG != TAG_WORK && status.MPI_TAG != TAG_DONE)
        throw MalformedMessage{status.MPI_SOURCE, "tag " + std::to_string(status.MPI_TAG)};
    const Incoming& expected = by_tag[status.MPI_TAG == TAG_WORK ? 0 : 1];
    int count = 0;
    MPI_Get_count(&status, MPI_UNSIGNED_CHAR, &count);
    if (count == MPI_UNDEFINED || static_cast<size_t>(count) != expected.bytes) {
        std::string what = std::string("a ") + expected.name + " of " + bytes_text(count);
        if (expected.bytes != 0)
            what += ", not " + std::to_string(expected.bytes);
        throw MalformedMessage{status.MPI_SOURCE, what};
    }
    MPI_Recv(buffer, count, MPI_UNSIGNED_CHAR, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
             &status);
    return status;
}
