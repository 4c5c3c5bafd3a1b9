// How many requests per second rank 0 serves: the real mpi_master against
// workers that reject every candidate the moment it arrives, asking and
// reporting through the worker messages of method mpi, so nothing but
// rank 0 and the messages limits the rate. Rank 1 reports its candidate
// found once the given seconds have passed, which ends the run through
// mpi_master's own settling. Rank 0 prints one line:
//   size=BITS workers=N requests=COUNT seconds=S rate=R
//
//   mpiexec -n N rank0_rate size=BITS seconds=S
#include "search/mpi_protocol.h"
#include "search/mpi_worker_messages.h"
#include "search/search.h"

#include <gmp.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int option(int argc, char** argv, const char* name, int fallback)
{
    const size_t length = std::strlen(name);
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], name, length) == 0 && argv[a][length] == '=')
            return std::atoi(argv[a] + length + 1);
    return fallback;
}

// Requests until stopped; the finisher instead reports its last candidate
// once the deadline has passed.
void reject_all(int size, double deadline, bool finisher)
{
    std::vector<unsigned char> buffer(candidate_bytes(size));
    while (request_candidate(buffer, size)) {
        if (finisher && MPI_Wtime() >= deadline) {
            send_found(buffer);
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int size = option(argc, argv, "size", 64);
    const int seconds = option(argc, argv, "seconds", 2);
    MPI_Init(&argc, &argv);
    int rank = 0, processes = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (processes < 2) {
        std::fprintf(stderr, "rank0_rate needs at least 2 processes\n");
        MPI_Finalize();
        return 2;
    }
    // Everyone starts together, so the span holds no start-up of any process.
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    if (rank == 0) {
        mpz_t result;
        mpz_init(result);
        const uint32_t count = mpi_master(result, 1, size);
        const double elapsed = MPI_Wtime() - start;
        std::printf("size=%d workers=%d requests=%u seconds=%.3f rate=%.0f\n", size,
                    processes - 1, count, elapsed, count / elapsed);
        mpz_clear(result);
    } else {
        reject_all(size, start + seconds, rank == 1);
    }
    MPI_Finalize();
    return 0;
}
