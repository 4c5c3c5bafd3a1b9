// bounded_job SECONDS COMMAND [ARGS...]: runs COMMAND, ends it after SECONDS
// (SIGTERM, then SIGKILL five seconds on), and in every case ends whatever
// it left behind, also processes in sessions of their own such as MPICH's
// ranks, before returning COMMAND's status (124 after a timeout, as
// timeout(1) does). A test of an MPI job that fails or hangs thus leaves
// nothing running.
#include "tests/mpi_launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The child's wait status, or -1 when it is still running at the deadline.
int wait_until(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bounded_job SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    become_subreaper();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    const auto now = std::chrono::steady_clock::now();
    int status = wait_until(child, now + std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    int code = 0;
    if (status == -1) {
        std::fprintf(stderr, "bounded_job: %s still running after %g s; ended\n", argv[2], seconds);
        ::kill(child, SIGTERM);
        if (wait_until(child, std::chrono::steady_clock::now() + std::chrono::seconds(5)) == -1) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        code = 124;
    } else {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!descendants_of(::getpid()).empty()) {
        std::fprintf(stderr, "bounded_job: %s left processes behind; ended\n", argv[2]);
        end_every_descendant();
    }
    return code;
}
