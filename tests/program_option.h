// The value of NAME=VALUE among a test program's own arguments (the MPI
// programs the tests start beside the tool), "" when none is given.
#pragma once

#include <cstring>
#include <string>

inline std::string option(int argc, char** argv, const std::string& name)
{
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], (name + "=").c_str(), name.size() + 1) == 0)
            return argv[a] + name.size() + 1;
    return "";
}
