// Loading the module of method mpi (search/mpi_module.h), the program's only
// way into MPI: the other methods start without any MPI library mapped.
#pragma once

#include "search/mpi_module.h"

#include <string>

// The module's table, loaded on the first call and kept for the process;
// null when it cannot be loaded, with the one-line message that says why in
// failure. The module is looked for where the build tree puts it, beside
// the program, then where an installation does, in
// the library directory, by its path from the program's own directory
// (cmake/InstallNames.cmake).
const MpiMethod* load_mpi_method(std::string& failure);
