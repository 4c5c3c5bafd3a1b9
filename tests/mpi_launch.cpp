// Jobs of the build's MPI launcher: its settings come from cmake/Mpi.cmake
// as words separated by spaces.
#include "tests/mpi_launch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

const std::string MPI_LAUNCHER = PRIMESEARCH_MPIEXEC;
const std::string MPI_IMPLEMENTATION = PRIMESEARCH_MPI_IMPLEMENTATION;
const std::string OTHER_MPI_LAUNCHER = PRIMESEARCH_OTHER_MPIEXEC;

namespace {

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string w; in >> w;)
        all.push_back(w);
    return all;
}

std::string environment_value(pid_t pid, const std::string& name)
{
    std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ_file, entry, '\0'))
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return "";
}

// Every process's parent, read from /proc.
std::multimap<pid_t, pid_t> children_by_parent()
{
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t end_of_name = line.rfind(')');
        if (end_of_name == std::string::npos)
            continue;
        std::istringstream fields(line.substr(end_of_name + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, pid);
    }
    if (proc)
        ::closedir(proc);
    return children;
}

}  // namespace

std::vector<std::string> mpi_job_env()
{
    return words(PRIMESEARCH_MPI_ENV_WORDS);
}

std::vector<std::string> mpi_tcp_job_env()
{
    std::vector<std::string> env = mpi_job_env();
    for (const std::string& w : words(PRIMESEARCH_MPI_TCP_ENV_WORDS))
        env.push_back(w);
    return env;
}

std::vector<std::string> other_mpi_job_env()
{
    return words(PRIMESEARCH_OTHER_MPI_ENV_WORDS);
}

int rank_of(pid_t pid)
{
    for (const std::string& name : words(PRIMESEARCH_MPI_RANK_VARIABLES)) {
        const std::string value = environment_value(pid, name);
        if (!value.empty())
            return std::atoi(value.c_str());
    }
    return -1;
}

std::vector<pid_t> descendants_of(pid_t pid)
{
    const std::multimap<pid_t, pid_t> children = children_by_parent();
    std::vector<pid_t> found;
    std::vector<pid_t> parents = {pid};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto c = first; c != last; ++c) {
            found.push_back(c->second);
            parents.push_back(c->second);
        }
    }
    return found;
}

std::vector<pid_t> ranks_below(pid_t launcher)
{
    std::vector<pid_t> ranks;
    for (const pid_t pid : descendants_of(launcher))
        if (rank_of(pid) >= 0)
            ranks.push_back(pid);
    return ranks;
}

void become_subreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void end_every_descendant()
{
    // Killed from the bottom up, a proxy cannot start anything new; a
    // process orphaned meanwhile comes to this one and the next round.
    for (int round = 0; round < 10; ++round) {
        const std::vector<pid_t> all = descendants_of(::getpid());
        if (all.empty())
            break;
        for (auto p = all.rbegin(); p != all.rend(); ++p)
            ::kill(*p, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
    }
}
