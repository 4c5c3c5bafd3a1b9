// The search methods. Each draws candidates from a state seeded with seed,
// tests them with the probable-prime test, swaps the prime it accepts into
// result (the caller's initialised integer) and returns the number of
// candidates drawn. A count of 0 means this process holds no result.
// Precondition: the small-prime table is built and mr_rounds is set.
#pragma once

#include <gmp.h>

#include <cstdint>

// One loop on the calling thread.
uint32_t search_simple(int seed, mpz_t result, int size);

// A pool of pool_size(threads) Boost threads sharing one candidate state.
// Throws boost::thread_resource_error or std::bad_alloc when the pool cannot
// be built, after the workers already started have been stopped and joined;
// at once, before any worker, for more workers than the system has tasks.
uint32_t search_threaded(int threads, int seed, mpz_t result, int size);
// The number of workers for threads: 0 means one per hardware thread (at
// least one); any other count is taken as given.
int pool_size(int threads);

// The processes of an MPI job: MPI_Init(argc, argv), then rank 0 serves
// candidates (mpi_master) and every other rank tests them (mpi_worker), then
// MPI_Finalize. Only rank 0 returns a count; every other rank returns 0. A
// world of one whose launcher started more searches nothing: it throws
// LauncherMismatch (search/launcher.h) after MPI_Finalize. A peer's message
// that breaks the protocol throws MalformedMessage (search/mpi_protocol.h)
// with MPI still running: the caller says why and calls abort_mpi_job.
uint32_t search_mpi(int* argc, char*** argv, int seed, mpz_t result, int size);
// Ends every process of this process's MPI job (MPI_Abort, status 1),
// initialising MPI first where it is not: a process that would leave its
// job without MPI_Init leaves the others of an MPICH job waiting in theirs.
[[noreturn]] void abort_mpi_job();
// Rank 0: draws and hands out candidates, one per request, until the first
// found message; leaves that prime in result and returns the number drawn.
// In a world of one process it tests the candidates itself, as simple does.
uint32_t mpi_master(mpz_t result, int seed, int size);
// Every other rank: requests, tests, reports the first candidate that passes.
void mpi_worker(int size, int seed);

// One OpenMP parallel region of the runtime's default team size.
uint32_t search_omp(int seed, mpz_t result, int size);
