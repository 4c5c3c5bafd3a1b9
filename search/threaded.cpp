// Method threaded: a pool of Boost threads around one candidate state. Draws
// are serialised under draw_mutex, so the workers together draw exactly the
// sequence that simple draws; tests run outside every lock, each worker on its
// own record, base state and candidate. The first worker whose candidate
// passes swaps it into Shared's result and wakes the calling thread (the
// coordinator), which stops and joins the pool. No worker outlives the call,
// not even when the pool cannot be built.
//
// Workers search while the pool is still being built. Once one has handed
// over, every worker made later is stopped as soon as it is made, so it
// draws nothing: thousands of workers searching on a few cores would
// otherwise hold back the making of the rest, whose time grows with the
// square of the pool (5000 workers took 30 s, drawing 3000 times the
// candidates needed).
#include "search/exhausted_memory.h"
#include "search/search.h"
#include "search/task_limit.h"

#include "prime/candidate.h"
#include "prime/integer.h"
#include "prime/random_state.h"
#include "prime/tester.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <climits>
#include <memory>
#include <new>

namespace {

// Lives in the coordinator's frame until every worker has ended; its GMP
// fields release themselves with it.
struct Shared {
    int size;
    int seed;
    uint32_t count;          // under draw_mutex
    RandomState draw_state;  // under draw_mutex
    boost::mutex draw_mutex;
    Integer result;  // under result_mutex; 0 until the first hand-over
    boost::mutex result_mutex;
    boost::condition_variable result_cond;

    Shared(int size, int seed) : size(size), seed(seed), count(0), draw_state(seed) {}
};

// Draws and tests until the stop request or its own hand-over. Holds no
// interruption point (a mutex lock is none), so it always ends by returning;
// a stop request is seen between candidates only. Memory it cannot get ends
// the run (search/exhausted_memory.h).
void thread_worker(Shared* shared)
{
    try {
        Tester tester(shared->seed);

        while (!boost::this_thread::interruption_requested()) {
            {
                boost::unique_lock<boost::mutex> draw(shared->draw_mutex);
                draw_candidate(tester.candidate, shared->draw_state, shared->size);
                ++shared->count;
            }
            if (accepts_candidate(tester)) {
                // The previous content of result (0, or an earlier prime)
                // comes back in the tester's candidate and is released with
                // it.
                boost::unique_lock<boost::mutex> hand_over(shared->result_mutex);
                mpz_swap(shared->result, tester.candidate);
                shared->result_cond.notify_one();
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        end_with_exhausted_memory();
    }
}

// Starts one worker and gives its thread object to the pool; stopped at once
// when stop is set. If the pool cannot take it (its list is out of memory),
// the worker is stopped and joined here, since nobody else knows of it.
void start_worker(boost::thread_group& pool, Shared& shared, bool stop)
{
    std::unique_ptr<boost::thread> worker(new boost::thread(boost::bind(thread_worker, &shared)));
    if (stop)
        worker->interrupt();
    try {
        pool.add_thread(worker.get());
    } catch (...) {
        worker->interrupt();
        worker->join();
        throw;
    }
    worker.release();
}

}  // namespace

int pool_size(int threads)
{
    if (threads != 0)
        return threads;
    const unsigned hardware = boost::thread::hardware_concurrency();
    if (hardware == 0)
        return 1;
    return hardware > INT_MAX ? INT_MAX : static_cast<int>(hardware);
}

uint32_t search_threaded(int threads, int seed, mpz_t result, int size)
{
    const int workers = pool_size(threads);
    if (const int error = thread_room_error(workers))
        throw boost::thread_resource_error(error, "boost::thread_resource_error");
    Shared shared(size, seed);

    // Declared after shared, so destroyed before it.
    boost::thread_group pool;
    try {
        bool handed_over = false;
        for (int i = 0; i < workers; ++i) {
            if (!handed_over) {
                boost::unique_lock<boost::mutex> lock(shared.result_mutex);
                handed_over = mpz_sgn(shared.result.value) != 0;
                if (handed_over)
                    pool.interrupt_all();
            }
            start_worker(pool, shared, handed_over);
        }
    } catch (...) {
        // boost::thread_resource_error or std::bad_alloc, for the caller to
        // report. The workers already running use shared: they end first.
        pool.interrupt_all();
        pool.join_all();
        throw;
    }

    {
        // result is 0 until the first hand-over and never 0 after it, so the
        // predicate counts a hand-over made before this wait began and
        // ignores a wake-up without one.
        boost::unique_lock<boost::mutex> lock(shared.result_mutex);
        while (mpz_sgn(shared.result.value) == 0)
            shared.result_cond.wait(lock);
        pool.interrupt_all();
    }
    // The lock is gone before the join: a worker whose candidate passed
    // meanwhile takes result_mutex, swaps its prime in and ends. The caller
    // thus gets the prime of the last hand-over, which need not be the
    // first passing candidate in draw order; the earlier prime is released
    // with that worker's candidate.
    pool.join_all();

    mpz_swap(result, shared.result);
    return shared.count;
}
