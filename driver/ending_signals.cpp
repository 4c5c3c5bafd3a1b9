// Signals held back over a few system calls. Blocking them covers the
// calling thread; a signal aimed at the process may still go to another
// thread (an idle OpenMP worker, a thread of the MPI library), whose
// handler here waits for the stretch to end. Every signal whose default
// ends the process is covered, core-dumping ones and the real-time ones
// included, whatever handler the process set for it; SIGKILL cannot be.
//
// At the end the process's own actions come back first, then the waiting
// threads go on, then the calling thread unblocks: a signal that arrives
// after that meets the process's own action directly. One that waited in
// another thread is raised again on the calling thread, once: at its
// default action it ends the process there too, as the waiting thread's own
// raise may come only after this thread has gone on to end the run; a
// handler of the process's runs once, on this thread.
#include "driver/ending_signals.h"

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdint>

namespace {

static_assert(NSIG <= 65, "one bit a signal");

std::atomic<bool> holding{false};
std::atomic<uint64_t> caught{0};  // signals other threads took meanwhile, bit s - 1
struct sigaction previous[NSIG];
bool taken[NSIG];
bool by_default[NSIG];  // previous[s] is the default action
sigset_t held, before;

uint64_t bit(int signal)
{
    return uint64_t{1} << (signal - 1);
}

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
    caught.fetch_or(bit(signal));
    while (holding.load())
        ::sched_yield();
    if (by_default[signal]) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);  // blocked in this handler: it acts when the handler returns
    }
}

}  // namespace

void hold_ending_signals()
{
    sigemptyset(&held);
    caught.store(0);
    for (int s = 1; s < NSIG; ++s) {
        taken[s] = false;
        // glibc keeps the first real-time signals for itself.
        if (!ends_process(s) || (s > SIGSYS && s < SIGRTMIN))
            continue;
        if (::sigaction(s, nullptr, &previous[s]) != 0)
            continue;
        const bool plain = !(previous[s].sa_flags & SA_SIGINFO);
        if (plain && previous[s].sa_handler == SIG_IGN)
            continue;
        by_default[s] = plain && previous[s].sa_handler == SIG_DFL;
        sigaddset(&held, s);
    }
    // Blocked here before the handlers below exist, and held before any of
    // them can run: this thread never waits in one, and every one that runs
    // waits.
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    holding.store(true);
    struct sigaction wait {};
    wait.sa_handler = wait_then_end;
    sigemptyset(&wait.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&held, s))
            taken[s] = ::sigaction(s, &wait, nullptr) == 0;
}

void release_ending_signals()
{
    for (int s = 1; s < NSIG; ++s)
        if (taken[s])
            ::sigaction(s, &previous[s], nullptr);
    holding.store(false);
    // A signal that arrived meanwhile acts here.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const uint64_t signals = caught.exchange(0);
    for (int s = 1; s < NSIG; ++s)
        if (signals & bit(s))
            ::raise(s);
}
