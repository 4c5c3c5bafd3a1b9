// The run driver. Only the search call is timed (steady clock, whole
// milliseconds): reading options and building the table come before it, the
// report and the result file after it. A table of small primes that cannot
// get its memory, a stack too small for the search, a thread pool or OpenMP
// team that cannot be built, a module of method mpi that cannot be loaded
// (driver/mpi_loader.h), an MPI job whose launcher started more
// processes than MPI sees, a malformed message from another process of
// the job, and memory that a search cannot get, end the run with a
// message (status 1).
#include "driver/run.h"

#include "driver/mpi_loader.h"
#include "driver/options.h"
#include "driver/report.h"
#include "driver/result_file.h"
#include "prime/integer.h"
#include "prime/miller_rabin.h"
#include "prime/small_primes.h"
#include "search/exhausted_memory.h"
#include "search/launcher.h"
#include "search/mpi_protocol.h"
#include "search/omp_team.h"
#include "search/search.h"
#include "search/stack_limit.h"
#include "search/task_limit.h"

#include <boost/thread/exceptions.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// A standard stream that the process was started without would lend its
// descriptor to the result file, and the report line or a message would land
// among the prime's digits. Each gets /dev/null opened read-only instead
// (open takes the lowest free descriptor), on which writes fail as before.
void hold_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDONLY);
}

void print_error(const std::string& message)
{
    std::fwrite(message.data(), 1, message.size(), stderr);
}

std::string threads_failure(int threads, const std::string& reason)
{
    return "cannot start " + std::to_string(threads) + (threads == 1 ? " thread: " : " threads: ") +
           reason + "\n";
}

std::string kib(size_t bytes)
{
    return std::to_string(bytes / 1024) + " KiB";
}

// A stack too small for the search, on any thread that searches, refused
// before it ends the search by SIGSEGV: the calling thread for simple, mpi
// and omp, the threads started for threaded and omp.
std::string stack_failure(const Options& options)
{
    const std::string& m = options.method;
    if (m != "simple" && m != "threaded" && m != "mpi" && m != "omp")
        return "";  // found at dispatch
    const bool main_searches = m != "threaded";
    const size_t left = stack_left();
    if (main_searches && left != 0 && left < SEARCH_STACK)
        return "cannot search on a stack of " + kib(left) + ": the search needs " +
               kib(SEARCH_STACK) + "\n";
    int threads = 0;
    size_t stack = 0;
    if (options.method == "threaded") {
        threads = pool_size(options.threads);
        stack = thread_stack_size();
    } else if (options.method == "omp" && omp_team_size() > 1) {
        threads = omp_team_size();
        stack = team_stack_size();
    }
    if (threads > 0 && stack != 0 && stack < SEARCH_STACK)
        return threads_failure(threads, "stacks of " + kib(stack) + ", the search needs " +
                                            kib(SEARCH_STACK));
    return "";
}

std::string launcher_failure(const LauncherMismatch& mismatch)
{
    return "mpi job of " + std::to_string(mismatch.world) +
           (mismatch.world == 1 ? " process" : " processes") + ", but the launcher started " +
           std::to_string(mismatch.started) + ": is the program built against another MPI?\n";
}

// abort_mpi_job, through the module that holds it.
[[noreturn]] void end_mpi_job(const MpiMethod& mpi)
{
    mpi.abort_job();
    std::abort();  // abort_mpi_job does not return
}

}  // namespace

int run(int argc, char** argv)
{
    hold_standard_streams();
    // Before a result file can take the last free descriptor.
    read_task_limits();
    // A process that a launcher started for method mpi is one of a job: the
    // others wait for it in MPI_Init, and under MPICH's launcher they wait
    // for ever for one that ends without it. So a run of it that ends with a
    // message ends the whole job (abort_mpi_job); no other process may call
    // MPI_Init. Only rank 0 of the job writes the prime, so only it may empty
    // the result file.
    // The job is ended through the module of method mpi, so a process of
    // one loads it first: without it there is no way to end the job.
    const bool in_mpi_job = method_named(argc, argv) == "mpi" && launcher_processes() > 0;
    std::string module_failure;
    const MpiMethod* mpi = in_mpi_job ? load_mpi_method(module_failure) : nullptr;
    if (in_mpi_job && !mpi) {
        print_error(module_failure);
        return 1;
    }
    const auto fail = [mpi](const std::string& message) {
        print_error(message);
        if (mpi)
            end_mpi_job(*mpi);
        return 1;
    };
    const bool writes_prime = !in_mpi_job || launcher_rank() <= 0;
    Options options;
    const std::string message =
        read_options(argc, argv, options, writes_prime ? open_result_file : create_result_file);
    if (!message.empty())
        return fail(message);
    if (options.threads == -1)
        options.threads = 0;
    if (options.seed == -1)
        options.seed = static_cast<int>(std::time(nullptr) & 0x7fffffff);
    prepare_for_exhausted_memory(options.size);

    // Nothing has been written yet: the result file stays as the options
    // left it, created or emptied.
    try {
        init_small_primes();
    } catch (const std::bad_alloc&) {
        return fail(std::string("cannot build the table of small primes: ") +
                    std::strerror(ENOMEM) + "\n");
    }
    mr_rounds = MR_ROUNDS;
    if (const std::string failure = stack_failure(options); !failure.empty())
        return fail(failure);
    // A pool the system cannot start is refused here, before the clock, as
    // search_threaded would refuse it, without an exception to carry it.
    if (options.method == "threaded") {
        const int pool = pool_size(options.threads);
        if (const int error = thread_room_error(pool)) {
            print_error(threads_failure(pool, std::strerror(error)));
            return 1;
        }
    }
    // The MPI libraries are loaded before the clock, as the program's own
    // libraries are before main.
    if (options.method == "mpi" && !mpi) {
        mpi = load_mpi_method(module_failure);
        if (!mpi) {
            print_error(module_failure);
            return 1;
        }
    }
    // A team the system cannot start is refused here, before the clock,
    // rather than inside the OpenMP runtime.
    if (options.method == "omp") {
        const int team = omp_team_size();
        if (const int error = omp_team_error(team)) {
            print_error(threads_failure(team, std::strerror(error)));
            return 1;
        }
    }
    Integer result;

    const auto start = std::chrono::steady_clock::now();
    uint32_t count = 0;
    // Memory that the thread calling a search cannot get ends the run as
    // memory that the search's own threads cannot get does.
    try {
        if (options.method == "simple") {
            count = search_simple(options.seed, result, options.size);
        } else if (options.method == "threaded") {
            // The search has stopped and joined its workers before the error
            // leaves it; nothing was written, so the result file stays empty.
            std::string failure;
            try {
                count = search_threaded(options.threads, options.seed, result, options.size);
            } catch (const boost::thread_resource_error& error) {
                failure = threads_failure(pool_size(options.threads), error.code().message());
            } catch (const std::bad_alloc&) {
                failure = threads_failure(pool_size(options.threads), std::strerror(ENOMEM));
            }
            if (!failure.empty()) {
                print_error(failure);
                return 1;
            }
        } else if (options.method == "mpi") {
            try {
                count = mpi->search(&argc, &argv, options.seed, result, options.size);
            } catch (const LauncherMismatch& mismatch) {
                print_error(launcher_failure(mismatch));
                return 1;
            } catch (const MalformedMessage& malformed) {
                print_error("malformed mpi message from rank " + std::to_string(malformed.source) +
                            ": " + malformed.what + "\n");
                end_mpi_job(*mpi);
            }
        } else if (options.method == "omp") {
            count = search_omp(options.seed, result, options.size);
        } else {
            print_error("illegal method " + options.method + "\n");
            return 1;
        }
    } catch (const std::bad_alloc&) {
        end_with_exhausted_memory();
    }
    const auto end = std::chrono::steady_clock::now();
    const long long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();

    int status = 0;
    if (count != 0) {
        // A reader that has gone away, and a file-size limit, must show as
        // failed writes (EPIPE, EFBIG), not end the process silently by
        // SIGPIPE or SIGXFSZ. Set only now, so the search and the MPI
        // library run under the signal handling they started with.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        std::string failure = write_report(report_line(count, milliseconds));
        if (options.output) {
            const std::string file_failure = write_result(options.output, options.output_name, result);
            if (failure.empty())
                failure = file_failure;
            else
                failure += file_failure;
        }
        if (!failure.empty()) {
            print_error(failure);
            status = 1;
        }
    }
    return status;
}
