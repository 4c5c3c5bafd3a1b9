// A worker's request, the answer it waits for, and its found message, as
// search/mpi_protocol.h lays them out.
#include "search/mpi_worker_messages.h"

#include "search/mpi_protocol.h"

#include <mpi.h>

bool request_candidate(std::vector<unsigned char>& buffer)
{
    MPI_Send(nullptr, 0, MPI_INT, 0, TAG_WORK, MPI_COMM_WORLD);
    MPI_Status status;
    MPI_Recv(buffer.data(), static_cast<int>(buffer.size()), MPI_UNSIGNED_CHAR, 0, MPI_ANY_TAG,
             MPI_COMM_WORLD, &status);
    return status.MPI_TAG == TAG_WORK;
}

void send_found(const std::vector<unsigned char>& buffer)
{
    MPI_Send(buffer.data(), static_cast<int>(buffer.size()), MPI_UNSIGNED_CHAR, 0, TAG_DONE,
             MPI_COMM_WORLD);
}
