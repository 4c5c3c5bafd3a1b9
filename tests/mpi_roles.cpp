// An MPI program that holds the real rank 0 (mpi_master) to workers with
// hostile timing: found messages far above the eager limit, workers that
// report at the same instant, requests that arrive after the found message,
// a worker that starts late. It passes only if every process finishes and
// nothing of the protocol is left unreceived on any side.
//
//   mpiexec -n N mpi_roles size=BITS seed=S roles=LETTERS   (one letter per rank 1..N-1)
//     r  the real mpi_worker
//     h  hasty: takes one candidate and reports it found at once, untested
//     s  simultaneous: like h, but all s workers send their found together
//     l  late: sleeps before its first request, then as h
//     n  never passes: requests until it is stopped
//     e  inspector: checks every message on the wire, reports its third candidate
//
// When mpi_master has returned, rank 0 sends each worker TAG_BYE; a worker
// then must find nothing else pending from rank 0, and reports (TAG_REPORT)
// what it received and, if it sent a found, those bytes. Rank 0 checks count
// and result against the reports and must find nothing else pending. Both
// checks rest on MPI's ordering of the messages between two processes.
// Exit status 0 when every check held.
#include "prime/candidate.h"
#include "prime/random_state.h"
#include "search/mpi_protocol.h"
#include "search/search.h"
#include "tests/oracles.h"
#include "tests/program_option.h"

#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int TAG_REPORT = 7;
constexpr int TAG_BYE = 8;
constexpr int INSPECTOR_TAKES = 3;

int failures = 0;
int rank = 0;

void check(bool ok, const std::string& what)
{
    if (!ok) {
        std::fprintf(stderr, "rank %d: %s\n", rank, what.c_str());
        ++failures;
    }
}

struct Report {
    int received = 0;  // work messages; -1 when unknown (the real worker)
    int found = 0;     // 1 when this worker sent a found message
    std::vector<unsigned char> bytes;  // the found message's payload
};

void send_request()
{
    MPI_Send(nullptr, 0, MPI_INT, 0, TAG_WORK, MPI_COMM_WORLD);
}

void send_found(const std::vector<unsigned char>& bytes, Report& report)
{
    MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_UNSIGNED_CHAR, 0, TAG_DONE,
             MPI_COMM_WORLD);
    report.found = 1;
    report.bytes = bytes;
}

// One answer from rank 0, with its shape checked. True for work.
bool receive_answer(std::vector<unsigned char>& bytes, int size, Report& report)
{
    const size_t nbytes = candidate_bytes(size);
    std::vector<unsigned char> wire(nbytes + 64);
    MPI_Status status;
    MPI_Recv(wire.data(), static_cast<int>(wire.size()), MPI_UNSIGNED_CHAR, 0, MPI_ANY_TAG,
             MPI_COMM_WORLD, &status);
    int elements = -1;
    MPI_Get_count(&status, MPI_UNSIGNED_CHAR, &elements);
    if (status.MPI_TAG == TAG_DONE) {
        check(elements == 0, "stop message carries " + std::to_string(elements) + " bytes");
        return false;
    }
    check(status.MPI_TAG == TAG_WORK, "unknown tag " + std::to_string(status.MPI_TAG));
    check(elements == static_cast<int>(nbytes),
          "work message of " + std::to_string(elements) + " bytes, not " + std::to_string(nbytes));
    const unsigned top = static_cast<unsigned>(size - 1) % 8;
    check(wire[0] & 1, "byte 0 of a candidate is even");
    check((wire[nbytes - 1] >> top) == 1, "last byte is not the candidate's top bits");
    bytes.assign(wire.begin(), wire.begin() + static_cast<long>(nbytes));
    ++report.received;
    return true;
}

Report hasty(int size, bool late, MPI_Comm together)
{
    Report report;
    if (late)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<unsigned char> bytes;
    send_request();
    const bool work = receive_answer(bytes, size, report);
    if (together != MPI_COMM_NULL)
        MPI_Barrier(together);
    if (work)
        send_found(bytes, report);
    return report;
}

Report never_passes(int size)
{
    Report report;
    std::vector<unsigned char> bytes;
    do
        send_request();
    while (receive_answer(bytes, size, report));
    return report;
}

// Alone with rank 0 it also knows which candidates must come, in order.
Report inspector(int size, int seed, bool alone)
{
    Report report;
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    std::vector<unsigned char> bytes;
    for (int taken = 0; taken < INSPECTOR_TAKES; ++taken) {
        send_request();
        if (!receive_answer(bytes, size, report))
            break;
        draw_candidate(c, state, size);
        if (alone)
            check(bytes == reference_bytes(c, bytes.size()),
                  "work message " + std::to_string(taken + 1) + " is not the drawn candidate");
        if (taken + 1 == INSPECTOR_TAKES)
            send_found(bytes, report);
    }
    mpz_clear(c);
    gmp_randclear(state);
    return report;
}

void run_worker(char role, int size, int seed, int processes, MPI_Comm together)
{
    Report report;
    report.received = report.found = -1;
    switch (role) {
    case 'r': mpi_worker(size, seed); break;
    case 'h': report = hasty(size, false, MPI_COMM_NULL); break;
    case 's': report = hasty(size, false, together); break;
    case 'l': report = hasty(size, true, MPI_COMM_NULL); break;
    case 'n': report = never_passes(size); break;
    case 'e': report = inspector(size, seed, processes == 2); break;
    }
    // Rank 0 has left mpi_master once its bye arrives: only then may the
    // report go out, so that no receive of the protocol can take it.
    MPI_Recv(nullptr, 0, MPI_INT, 0, TAG_BYE, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int pending = 0;
    MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &pending, MPI_STATUS_IGNORE);
    check(!pending, "a message from rank 0 was left unreceived");

    const int header[2] = {report.received, report.found};
    MPI_Send(header, 2, MPI_INT, 0, TAG_REPORT, MPI_COMM_WORLD);
    if (report.found == 1)
        MPI_Send(report.bytes.data(), static_cast<int>(report.bytes.size()), MPI_UNSIGNED_CHAR, 0,
                 TAG_REPORT, MPI_COMM_WORLD);
}

void run_master(const std::string& roles, int size, int seed)
{
    mpz_t result;
    mpz_init(result);
    const uint32_t count = mpi_master(result, seed, size);
    for (size_t i = 1; i <= roles.size(); ++i)
        MPI_Send(nullptr, 0, MPI_INT, static_cast<int>(i), TAG_BYE, MPI_COMM_WORLD);

    // What the workers say they received and reported.
    const size_t nbytes = candidate_bytes(size);
    long received = 0;
    bool all_known = true, decided_by_a_found = false;
    const std::vector<unsigned char> result_bytes = reference_bytes(result, nbytes);
    std::vector<unsigned char> found(nbytes);
    for (size_t i = 1; i <= roles.size(); ++i) {
        int header[2];
        MPI_Recv(header, 2, MPI_INT, static_cast<int>(i), TAG_REPORT, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (header[0] < 0) {
            all_known = false;
            continue;
        }
        received += header[0];
        if (header[1] == 1) {
            MPI_Recv(found.data(), static_cast<int>(nbytes), MPI_UNSIGNED_CHAR,
                     static_cast<int>(i), TAG_REPORT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            decided_by_a_found = decided_by_a_found || found == result_bytes;
        }
    }
    int pending = 0;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &pending, MPI_STATUS_IGNORE);
    check(!pending, "a worker's message was left unreceived by rank 0");

    check(count >= 1, "no candidate drawn");
    if (all_known) {
        check(received == static_cast<long>(count),
              "workers received " + std::to_string(received) + " candidates, rank 0 counts " +
                  std::to_string(count));
        check(decided_by_a_found, "the result is no worker's found message");
    }
    check(mpz_sizeinbase(result, 2) == static_cast<size_t>(size), "result is not of size bits");
    // The result must be one of the candidates handed out.
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    uint32_t position = 0;
    for (uint32_t k = 1; k <= count && position == 0; ++k) {
        draw_candidate(c, state, size);
        if (mpz_cmp(c, result) == 0)
            position = k;
    }
    check(position != 0, "result is none of the candidates handed out");
    if (roles == "e")
        check(position == INSPECTOR_TAKES && count == INSPECTOR_TAKES,
              "a lone inspector's third candidate is not the result");
    if (roles.find_first_not_of('r') == std::string::npos) {
        char* text = mpz_get_str(nullptr, 10, result);
        check(is_probable_prime(text), "real workers returned a composite");
        void (*free_function)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &free_function);
        free_function(text, std::strlen(text) + 1);
    }
    mpz_clear(c);
    gmp_randclear(state);
    mpz_clear(result);
}

}  // namespace

int main(int argc, char** argv)
{
    const int size = std::stoi(option(argc, argv, "size"));
    const int seed = std::stoi(option(argc, argv, "seed"));
    const std::string roles = option(argc, argv, "roles");
    if (roles.find('r') != std::string::npos)
        prepare_prime_test();

    MPI_Init(&argc, &argv);
    int processes = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (static_cast<size_t>(processes) != roles.size() + 1) {
        if (rank == 0)
            std::fprintf(stderr, "roles=%s needs %zu processes\n", roles.c_str(),
                         roles.size() + 1);
        MPI_Finalize();
        return 2;
    }
    const char role = rank == 0 ? '0' : roles[static_cast<size_t>(rank - 1)];
    MPI_Comm together;
    MPI_Comm_split(MPI_COMM_WORLD, role == 's' ? 1 : MPI_UNDEFINED, rank, &together);

    if (rank == 0)
        run_master(roles, size, seed);
    else
        run_worker(role, size, seed, processes, together);

    if (together != MPI_COMM_NULL)
        MPI_Comm_free(&together);
    MPI_Finalize();
    return failures == 0 ? 0 : 1;
}
