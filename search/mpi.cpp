// Method mpi: rank 0 draws every candidate and hands it out, one per
// request; every other rank requests, tests and reports the first candidate
// that passes. Rank 0 and a worker speak only in the four messages of
// search/mpi_protocol.h, so either role can run against another build of it.
//
// Settling. After the first found message every other worker still owes
// rank 0 exactly one message: requests and answers alternate strictly, so a
// worker is either waiting for an answer to a request rank 0 has not yet
// received (or has not sent its first one), or testing a candidate, after
// which it sends a request or a late found. Rank 0 receives those n - 2
// messages before it returns and answers each request with a stop. No
// message is left unmatched at MPI_Finalize, and no sender waits for ever in
// MPI_Send with a found message too large to go out without a posted
// receive (above the eager limit: about 4 KB on one host, 64 KB over TCP).
//
// The result file. Every process opens (empties) output while it reads its
// options, before it calls MPI_Init. Rank 0 writes the prime only after
// mpi_master returns, and it returns only once every worker has sent to it;
// a worker sends only after its option reading. So no process can empty the
// file after rank 0 has written it, however late that process starts.
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/integer.h"
#include "prime/random_state.h"
#include "prime/tester.h"
#include "search/launcher.h"
#include "search/mpi_protocol.h"
#include "search/mpi_worker_messages.h"

#include <mpi.h>

#include <vector>

uint32_t mpi_master(mpz_t result, int seed, int size)
{
    // A world of one has no worker to serve: rank 0 tests the candidates
    // itself, which is the sequential search.
    int processes = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (processes == 1)
        return search_simple(seed, result, size);

    const int nbytes = static_cast<int>(candidate_bytes(size));
    std::vector<unsigned char> buffer(static_cast<size_t>(nbytes));
    uint32_t count = 0;
    RandomState candidate_state(seed);
    Integer candidate;
    MPI_Status status;

    for (;;) {
        MPI_Recv(buffer.data(), nbytes, MPI_UNSIGNED_CHAR, MPI_ANY_SOURCE, MPI_ANY_TAG,
                 MPI_COMM_WORLD, &status);
        if (status.MPI_TAG == TAG_DONE)
            break;
        draw_candidate(candidate, candidate_state, size);
        ++count;
        encode_candidate(buffer.data(), candidate);
        MPI_Send(buffer.data(), nbytes, MPI_UNSIGNED_CHAR, status.MPI_SOURCE, TAG_WORK,
                 MPI_COMM_WORLD);
    }
    // The first found message decides; it is taken as received.
    decode_candidate(result, buffer.data(), buffer.size());

    // Each stop goes out as soon as its request arrives, so a waiting worker
    // is released without depending on when the others send.
    for (int owed = processes - 2; owed > 0; --owed) {
        MPI_Recv(buffer.data(), nbytes, MPI_UNSIGNED_CHAR, MPI_ANY_SOURCE, MPI_ANY_TAG,
                 MPI_COMM_WORLD, &status);
        if (status.MPI_TAG == TAG_WORK)
            MPI_Send(nullptr, 0, MPI_INT, status.MPI_SOURCE, TAG_DONE, MPI_COMM_WORLD);
    }
    return count;
}

void mpi_worker(int size, int seed)
{
    std::vector<unsigned char> buffer(candidate_bytes(size));
    Tester tester(seed);
    while (request_candidate(buffer)) {
        decode_candidate(tester.candidate, buffer.data(), buffer.size());
        if (accepts_candidate(tester)) {
            send_found(buffer);
            return;
        }
    }
}

uint32_t search_mpi(int* argc, char*** argv, int seed, mpz_t result, int size)
{
    MPI_Init(argc, argv);
    int rank = 0;
    int processes = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const long started = launched_beyond(processes);  // a wrong set-up: no search
    uint32_t count = 0;
    if (started == 0 && rank == 0)
        count = mpi_master(result, seed, size);
    else if (started == 0)
        mpi_worker(size, seed);
    MPI_Finalize();
    if (started != 0)
        throw LauncherMismatch{processes, started};
    return count;
}
