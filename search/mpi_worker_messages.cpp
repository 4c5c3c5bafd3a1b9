// A worker's request, the answer it waits for, and its found message, as
// search/mpi_protocol.h lays them out.
#include "search/mpi_worker_messages.h"

#include "search/mpi_protocol.h"
#include "search/mpi_receive.h"

#include <mpi.h>

#include <string>

bool request_candidate(std::vector<unsigned char>& buffer, int size)
{
    MPI_Send(nullptr, 0, MPI_INT, 0, TAG_WORK, MPI_COMM_WORLD);
    const Incoming answers[] = {{"work message", buffer.size()}, {"stop message", 0}};
    const MPI_Status status = receive_message(0, buffer.data(), answers);
    if (status.MPI_TAG != TAG_WORK)
        return false;
    if (!holds_candidate(buffer.data(), buffer.size(), size))
        throw MalformedMessage{
            0, "a work message that is not an odd number of " + std::to_string(size) + " bits"};
    return true;
}

void send_found(const std::vector<unsigned char>& buffer)
{
    MPI_Send(buffer.data(), static_cast<int>(buffer.size()), MPI_UNSIGNED_CHAR, 0, TAG_DONE,
             MPI_COMM_WORLD);
}
