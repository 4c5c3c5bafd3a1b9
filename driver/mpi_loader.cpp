// The module is found through /proc/self/exe, the program as the kernel
// started it, so an installed tree can be moved as a whole and a build tree
// runs its own module, whatever the working directory or PATH. It is loaded
// RTLD_NOW, so that a symbol it lacks is a message here and not a crash in
// the middle of a job, and RTLD_GLOBAL, so that the MPI libraries it brings
// are seen by the components Open MPI itself opens with dlopen, which some
// versions link against libmpi's symbols without naming it.
#include "driver/mpi_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Loaded {
    const MpiMethod* method = nullptr;
    std::string failure;
};

// The directory of the running program, with a trailing slash.
bool program_directory(std::string& directory, std::string& failure)
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
        failure = std::string("/proc/self/exe: ") + std::strerror(length < 0 ? errno : ENAMETOOLONG);
        return false;
    }
    directory.assign(path, static_cast<size_t>(length));
    directory.erase(directory.rfind('/') + 1);
    return true;
}

// dlerror's text on one line.
std::string dl_failure()
{
    const char* said = ::dlerror();
    std::string failure = said ? said : "unknown dynamic loader error";
    for (char& c : failure)
        if (c == '\n')
            c = ' ';
    return failure;
}

Loaded load()
{
    Loaded loaded;
    std::string directory;
    if (!program_directory(directory, loaded.failure))
        return loaded;
    // The first place that holds the module is the one loaded; where none
    // does, the installed place is the one the message names.
    const std::string beside = directory + PRIMESEARCH_MPI_MODULE;
    const std::string installed =
        directory + PRIMESEARCH_MPI_MODULE_FROM_PROGRAM + "/" + PRIMESEARCH_MPI_MODULE;
    const std::string& path = ::access(beside.c_str(), F_OK) == 0 ? beside : installed;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) {
        loaded.failure = dl_failure();
        return loaded;
    }
    using Entry = const MpiMethod* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, MPI_METHOD_ENTRY));
    if (!entry) {
        loaded.failure = dl_failure();
        return loaded;
    }
    loaded.method = entry();
    return loaded;
}

}  // namespace

const MpiMethod* load_mpi_method(std::string& failure)
{
    static const Loaded loaded = load();
    if (!loaded.method)
        failure = "cannot load the mpi method: " + loaded.failure + "\n";
    return loaded.method;
}
