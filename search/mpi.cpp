// Method mpi: rank 0 draws every candidate and hands it out, one per
// request; every other rank requests, tests and reports the first candidate
// that passes. Rank 0 and a worker speak only in the four messages of
// search/mpi_protocol.h, so either role can run against another build of it.
//
// Settling. After the first found message every other worker still owes
// rank 0 exactly one message: requests and answers alternate strictly, so a
// worker is either waiting for an answer to a request rank 0 has not yet
// received (or has not sent its first one), or testing a candidate, after
// which it sends a request or a late found. Rank 0 receives those messages
// before it returns and answers each request with a stop. No message is
// left unmatched at MPI_Finalize, and no sender waits for ever in MPI_Send
// with a found message too large to go out without a posted receive (above
// the eager limit: about 4 KB on one host, 64 KB over TCP).
//
// Rank 0 keeps each worker's turn, so that a peer that breaks the order (a
// found message with no candidate in hand, anything after its found message
// or its stop) cannot make it count the wrong messages as owed and wait for
// ever: that, like a message of the wrong tag or length, is a
// MalformedMessage, and the job is ended (abort_mpi_job).
//
// The result file. Only rank 0 empties output while it reads its options,
// before it calls MPI_Init; the others create it and leave it as it is.
// Rank 0 writes the prime only after mpi_master returns.
#include "search/search.h"

#include "prime/candidate.h"
#include "prime/integer.h"
#include "prime/random_state.h"
#include "prime/tester.h"
#include "search/launcher.h"
#include "search/mpi_protocol.h"
#include "search/mpi_receive.h"
#include "search/mpi_worker_messages.h"

#include <mpi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Where a worker stands in its turns with rank 0.
enum class Turn : unsigned char {
    EMPTY_HANDED,  // its next message is a request
    HOLDS_WORK,    // it holds a candidate: a request or a found message comes next
    FOUND,         // it has reported; nothing more comes
    STOPPED,       // it has been stopped; nothing more comes
};

// Checks that the message of status may come from its sender now.
void check_turn(Turn turn, const MPI_Status& status)
{
    const int source = status.MPI_SOURCE;
    if (turn == Turn::FOUND)
        throw MalformedMessage{source, "a message after its found message"};
    if (turn == Turn::STOPPED)
        throw MalformedMessage{source, "a message after its stop message"};
    if (turn == Turn::EMPTY_HANDED && status.MPI_TAG == TAG_DONE)
        throw MalformedMessage{source, "a found message before any work was sent to it"};
}

// Waits, a second at most, until whatever reads this process's standard
// error (a pipe to the launcher or its proxy) has taken all that was
// written: a launcher that ends the job on MPI_Abort may otherwise end the
// reader first, and the line that said why is lost.
void let_standard_error_drain()
{
    std::fflush(stderr);
    for (int wait = 0; wait < 200; ++wait) {
        int unread = 0;
        if (::ioctl(STDERR_FILENO, FIONREAD, &unread) != 0 || unread == 0)
            return;
        ::usleep(5000);
    }
}

}  // namespace

uint32_t mpi_master(mpz_t result, int seed, int size)
{
    // A world of one has no worker to serve: rank 0 tests the candidates
    // itself, which is the sequential search.
    int processes = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (processes == 1)
        return search_simple(seed, result, size);

    const size_t nbytes = candidate_bytes(size);
    std::vector<unsigned char> buffer(nbytes);
    const Incoming incoming[] = {{"request", 0}, {"found message", nbytes}};
    std::vector<Turn> turns(static_cast<size_t>(processes), Turn::EMPTY_HANDED);
    uint32_t count = 0;
    RandomState candidate_state(seed);
    Integer candidate;
    MPI_Status status;

    for (;;) {
        status = receive_message(MPI_ANY_SOURCE, buffer.data(), incoming);
        Turn& turn = turns[static_cast<size_t>(status.MPI_SOURCE)];
        check_turn(turn, status);
        if (status.MPI_TAG == TAG_DONE) {
            if (!holds_candidate(buffer.data(), nbytes, size))
                throw MalformedMessage{status.MPI_SOURCE,
                                       "a found message that is not an odd number of " +
                                           std::to_string(size) + " bits"};
            turn = Turn::FOUND;
            break;
        }
        draw_candidate(candidate, candidate_state, size);
        ++count;
        encode_candidate(buffer.data(), candidate);
        MPI_Send(buffer.data(), static_cast<int>(nbytes), MPI_UNSIGNED_CHAR, status.MPI_SOURCE,
                 TAG_WORK, MPI_COMM_WORLD);
        turn = Turn::HOLDS_WORK;
    }
    // The first found message decides; it is taken as received.
    decode_candidate(result, buffer.data(), nbytes);

    // Each stop goes out as soon as its request arrives, so a waiting worker
    // is released without depending on when the others send.
    for (int owed = processes - 2; owed > 0; --owed) {
        status = receive_message(MPI_ANY_SOURCE, buffer.data(), incoming);
        Turn& turn = turns[static_cast<size_t>(status.MPI_SOURCE)];
        check_turn(turn, status);
        if (status.MPI_TAG == TAG_WORK) {
            MPI_Send(nullptr, 0, MPI_INT, status.MPI_SOURCE, TAG_DONE, MPI_COMM_WORLD);
            turn = Turn::STOPPED;
        } else {
            turn = Turn::FOUND;
        }
    }
    return count;
}

void mpi_worker(int size, int seed)
{
    std::vector<unsigned char> buffer(candidate_bytes(size));
    Tester tester(seed);
    while (request_candidate(buffer, size)) {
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

void abort_mpi_job()
{
    let_standard_error_drain();
    int initialised = 0;
    MPI_Initialized(&initialised);
    if (!initialised)
        MPI_Init(nullptr, nullptr);
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::abort();  // MPI_Abort does not return
}
