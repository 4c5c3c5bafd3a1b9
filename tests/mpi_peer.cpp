// An MPI program that stands beside the tool in one job, in either role,
// and sends one malformed message: the tool must end the job with one line
// and a non-zero status, before anything lands beyond its buffers.
//
//   mpiexec -n 1 primesearch method=mpi ... : -n 1 mpi_peer size=BITS send=KIND
//   mpiexec -n 1 mpi_peer size=BITS send=KIND : -n 1 primesearch method=mpi ...
//
// As rank 0 (KIND answers the tool's first request): big_work, short_work,
// one_byte_work, big_stop, tag_5, work_of_1 (an odd number of too few bits),
// even_work. As a worker: big_request, tag_5, early_found, early_stop,
// big_found, short_found, even_found, second_found (two found messages; the
// job's rank 2, a peer with send=after_rank_1, then asks for work), and
// after_rank_1 itself.
//
// The peer does not finish the protocol: it waits for the job to be ended,
// and after DEADLINE ends it itself with status 3, so that a tool that does
// not see the fault leaves no job running.
#include "search/mpi_protocol.h"
#include "tests/program_option.h"

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t BIG = 1 << 20;  // far beyond any buffer of a small size
constexpr int TAG_GO = 9;        // peer to peer: the other peer may go on
// Long enough for a tool under a sanitizer on a loaded machine to build its
// table and see the message.
constexpr auto DEADLINE = std::chrono::seconds(60);

void send(const std::vector<unsigned char>& bytes, int to, int tag)
{
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_UNSIGNED_CHAR, to, tag,
             MPI_COMM_WORLD);
}

// Receives whatever comes next from source, of any length.
std::vector<unsigned char> receive(int source, int tag = MPI_ANY_TAG)
{
    MPI_Status status;
    MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_UNSIGNED_CHAR, &count);
    std::vector<unsigned char> bytes(static_cast<size_t>(count) + 1);
    MPI_Recv(bytes.data(), count, MPI_UNSIGNED_CHAR, status.MPI_SOURCE, status.MPI_TAG,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    bytes.resize(static_cast<size_t>(count));
    return bytes;
}

// A candidate's shape: bit 0 and bit size-1 set, nothing above.
std::vector<unsigned char> candidate_of(int size)
{
    std::vector<unsigned char> bytes(candidate_bytes(size), 0);
    bytes[0] = 1;
    bytes.back() |= static_cast<unsigned char>(1u << ((size - 1) % 8));
    return bytes;
}

void send_request()
{
    MPI_Send(nullptr, 0, MPI_INT, 0, TAG_WORK, MPI_COMM_WORLD);
}

// The answer to the tool's request, as rank 0.
bool as_rank_0(const std::string& kind, int size)
{
    const size_t nbytes = candidate_bytes(size);
    MPI_Status status;
    MPI_Recv(nullptr, 0, MPI_INT, MPI_ANY_SOURCE, TAG_WORK, MPI_COMM_WORLD, &status);
    const int tool = status.MPI_SOURCE;
    std::vector<unsigned char> work = candidate_of(size);
    if (kind == "big_work") {
        send(std::vector<unsigned char>(BIG, 1), tool, TAG_WORK);
    } else if (kind == "short_work") {
        send(std::vector<unsigned char>(nbytes - 1, 1), tool, TAG_WORK);
    } else if (kind == "one_byte_work") {
        send({1}, tool, TAG_WORK);
    } else if (kind == "big_stop") {
        send(std::vector<unsigned char>(BIG, 1), tool, TAG_DONE);
    } else if (kind == "tag_5") {
        MPI_Send(nullptr, 0, MPI_INT, tool, 5, MPI_COMM_WORLD);
    } else if (kind == "work_of_1") {
        std::vector<unsigned char> one(nbytes, 0);
        one[0] = 1;
        send(one, tool, TAG_WORK);
    } else if (kind == "even_work") {
        work[0] = 2;
        send(work, tool, TAG_WORK);
    } else {
        return false;
    }
    return true;
}

// The messages of a worker to the tool's rank 0.
bool as_worker(const std::string& kind, int size)
{
    const size_t nbytes = candidate_bytes(size);
    if (kind == "big_request") {
        send(std::vector<unsigned char>(BIG, 0), 0, TAG_WORK);
    } else if (kind == "tag_5") {
        MPI_Send(nullptr, 0, MPI_INT, 0, 5, MPI_COMM_WORLD);
    } else if (kind == "early_found") {
        send(candidate_of(size), 0, TAG_DONE);
    } else if (kind == "early_stop") {
        MPI_Send(nullptr, 0, MPI_INT, 0, TAG_DONE, MPI_COMM_WORLD);
    } else if (kind == "after_rank_1") {
        receive(1, TAG_GO);
        send_request();
    } else {
        // The rest report the candidate they were sent, one way or another.
        send_request();
        std::vector<unsigned char> work = receive(0);
        if (kind == "big_found") {
            send(std::vector<unsigned char>(BIG, 1), 0, TAG_DONE);
        } else if (kind == "short_found") {
            send(std::vector<unsigned char>(nbytes - 1, 1), 0, TAG_DONE);
        } else if (kind == "even_found") {
            work[0] &= 0xfe;
            send(work, 0, TAG_DONE);
        } else if (kind == "second_found") {
            send(work, 0, TAG_DONE);
            send(work, 0, TAG_DONE);
            MPI_Send(nullptr, 0, MPI_INT, 2, TAG_GO, MPI_COMM_WORLD);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int size = std::stoi(option(argc, argv, "size"));
    const std::string kind = option(argc, argv, "send");
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (!(rank == 0 ? as_rank_0(kind, size) : as_worker(kind, size))) {
        std::fprintf(stderr, "mpi_peer: no message %s as rank %d\n", kind.c_str(), rank);
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    const auto end = std::chrono::steady_clock::now() + DEADLINE;
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fprintf(stderr, "mpi_peer: the job was not ended\n");
    MPI_Abort(MPI_COMM_WORLD, 3);
}
