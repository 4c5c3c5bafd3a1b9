// The entry point of the module of method mpi: the table of its two
// functions, which stay in search/mpi.cpp with the rest of the method.
#include "search/mpi_module.h"

#include "search/search.h"

extern "C" const MpiMethod* primesearch_mpi_method()
{
    static const MpiMethod method{search_mpi, abort_mpi_job};
    return &method;
}
