// What the program and the module of method mpi share: the one entry that
// the module exports and the table it hands back. The module holds every
// call into MPI, so the program itself is linked against no MPI library and
// loads one only for method mpi (driver/mpi_loader.h). The module takes
// everything else (the sequential search, the tester, the launcher's
// variables) from the program that loaded it: one copy of the small-prime
// table and of mr_rounds, those the driver set.
#pragma once

#include <gmp.h>

#include <cstdint>

// search_mpi and abort_mpi_job of search/search.h, as the module holds them
// (abort_job does not return).
struct MpiMethod {
    uint32_t (*search)(int* argc, char*** argv, int seed, mpz_t result, int size);
    void (*abort_job)();
};

// The module's one exported function, looked up by MPI_METHOD_ENTRY.
extern "C" const MpiMethod* primesearch_mpi_method();
constexpr const char* MPI_METHOD_ENTRY = "primesearch_mpi_method";
