// Signals held back over a few system calls. Blocking them covers the
// calling thread; a signal aimed at the process may still go to another
// thread (an idle OpenMP worker), whose handler waits for the stretch to end
// before the signal takes its default action, there and on the calling
// thread. Every signal whose default ends the process is covered,
// core-dumping ones and the real-time ones included; SIGKILL cannot be.
#include "driver/ending_signals.h"

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> holding{false};
std::atomic<int> caught{0};  // a signal another thread took meanwhile
struct sigaction previous[NSIG];
bool taken[NSIG];
sigset_t held, before;

bool ends_process(int signal)
{
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return true;
    }
}

void wait_then_end(int signal)
{
    if (holding.load())
        caught.store(signal);
    while (holding.load())
        ::sched_yield();
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // blocked in this handler: it acts when the handler returns
}

}  // namespace

void hold_ending_signals()
{
    sigemptyset(&held);
    struct sigaction wait {};
    wait.sa_handler = wait_then_end;
    sigemptyset(&wait.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        taken[s] = false;
        // glibc keeps the first real-time signals for itself.
        if (!ends_process(s) || (s > SIGSYS && s < SIGRTMIN))
            continue;
        if (::sigaction(s, nullptr, &previous[s]) != 0)
            continue;
        if (previous[s].sa_handler == SIG_DFL && !(previous[s].sa_flags & SA_SIGINFO)) {
            sigaddset(&held, s);
            taken[s] = ::sigaction(s, &wait, nullptr) == 0;
        }
    }
    holding.store(true);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
}

void release_ending_signals()
{
    holding.store(false);
    for (int s = 1; s < NSIG; ++s)
        if (taken[s])
            ::sigaction(s, &previous[s], nullptr);
    // A signal that arrived meanwhile acts here, by its default action. One
    // that another thread took is raised here too: that thread's own raise
    // may come only after this thread has gone on to end the run.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (const int signal = caught.exchange(0))
        ::raise(signal);
}
