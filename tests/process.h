// The tool run as a real process (waited for, or started and left running)
// with its status, standard output and standard error captured, under the
// limits a test asks for (rlimits, a task limit, a cgroup, another user) and
// optionally held at a system call (seccomp); the report line read back;
// scratch directories. A started process ends with its record.
#pragma once

#include "tests/oracles.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The report line, "processed COUNT numbers in SECONDS seconds (RATE n/s)\n",
// the tool's whole standard output after a search: COUNT from 1 on, RATE
// "inf" when the search took under a millisecond.
struct ReportLine {
    uint32_t count = 0;
    std::string seconds;
    std::string rate;
};
// Its fields when text is exactly one report line and nothing else.
std::optional<ReportLine> parse_report_line(const std::string& text);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct ProcessSetup {
    std::string stdout_path;  // redirect standard output here; out stays empty
    bool close_stdout = false;
    int stdout_fd = -1;         // >= 0: standard output is this descriptor; out stays empty
    bool close_stderr = false;  // start without standard error; err stays empty
    std::vector<std::string> env;  // extra NAME=value entries, each replacing the caller's
    double timeout_seconds = 120;  // run_process: then the process and its group are killed
    int max_tasks = 0;  // > 0: the tool runs under limit_threads(max_tasks)
    unsigned long long max_address_space = 0;  // > 0: the tool's RLIMIT_AS, in bytes
    // The tool's RLIMIT_FSIZE, in bytes (ulimit -f). Standard error then
    // goes through a pipe, which no such limit applies to, so that a message
    // about the limit still arrives.
    std::optional<unsigned long long> max_file_size;
    unsigned long long max_stack = 0;  // > 0: the tool's RLIMIT_STACK, in bytes (ulimit -s)
    unsigned long long max_files = 0;  // > 0: the tool's RLIMIT_NOFILE (ulimit -n)
    std::string cgroup;  // a cgroup directory that the tool joins before it starts
    // As root: the tool runs as this user and group, with no privilege (no
    // supplementary groups, no capabilities).
    std::optional<unsigned> user;
    // Holds the tool at its first call of one of these system calls (numbers
    // of <sys/syscall.h>) whose first argument is a descriptor in
    // stop_descriptors (any first argument when none), just before the call
    // runs; see wait_for_stop. x86-64 only.
    std::vector<long> stop_calls;
    std::optional<std::pair<unsigned, unsigned>> stop_descriptors;
};

// Runs program with args (argv[1..]) and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup = {});

// A search by the tool as a real process, program with args and an output=
// argument naming a file of its own: its status, standard output and
// error, and as its answer the count of its report line (0 when standard
// output is anything else) and the file's text.
struct SearchRun {
    int status = -1;
    std::string out;
    std::string err;
    Answer answer;
};
SearchRun run_tool_search(const std::string& program, std::vector<std::string> args,
                          const ProcessSetup& setup = {});
// The same for a search already run, whose result file is result_file.
SearchRun search_run(const ProcessResult& process, const std::string& result_file);

// A process started and not waited for, the leader of a process group of
// its own, so that ending it ends whatever it started. Its standard error,
// and its standard output unless the setup sends that elsewhere, go to
// files in a directory of its own. When the record goes, a process still
// running (a test that failed half-way) is killed with its group, and the
// files are removed.
struct StartedProcess {
    pid_t pid = -1;
    std::string dir;
    std::string out_path;  // empty when the setup sends standard output elsewhere
    std::string err_path;  // empty when the setup closes standard error or pipes it
    int err_pipe = -1;     // with a file-size limit: the read end of standard error
    int wait_status = -1;  // once it has ended and been reaped
    bool reaped = false;
    int stop_listener = -1;  // with stop_calls: where the stops are announced
    uint64_t stop_id = 0;    // the call held now, once wait_for_stop saw it
    long stop_call = -1;     // and its number

    StartedProcess() = default;
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&&) = delete;
    ~StartedProcess();
};

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessSetup& setup = {});
// Whether it has not ended yet; reaps it when it has.
bool still_running(StartedProcess& process);
// Waits up to seconds for it to end. Its wait status, or -1 when it had to
// be killed (with its group) because it did not end in time.
int wait_process(StartedProcess& process, double seconds);

// Waits up to seconds for the process to reach a stop of its setup: true
// when it is held there, until resume (or a signal that ends it). False at
// once where stops cannot be set.
bool wait_for_stop(StartedProcess& process, double seconds);
// Lets the held call run; a later call that matches is held again.
void resume(StartedProcess& process);

// Runs action in a child process that is another user, with no privilege:
// OTHER_TEST_UID plus the test's process id modulo 1000. Whether it returned
// true.
constexpr unsigned OTHER_TEST_UID = 65000;
bool as_other_user(const std::function<bool()>& action);

// Limits the calling process, meant to be a fresh child, to max_tasks tasks
// of its user, threads included, so that starting one more thread fails with
// EAGAIN. Root is exempt from that limit, so as root the process first
// becomes a user of its own, LIMITED_TEST_UID plus its process id modulo
// 15000: tests running side by side must not count each other's tasks. False
// if a step failed.
constexpr unsigned LIMITED_TEST_UID = 50000;
bool limit_threads(int max_tasks);

// The number of threads of this process. Waits up to 200 ms for it to reach
// expected, since a joined thread leaves /proc a moment after its join.
int settled_thread_count(int expected);
// The number of threads of this process when no test thread runs, after one
// thread has been started and joined: a sanitizer starts its own helper
// thread along with the first one.
int idle_thread_count();

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Whether text holds line as one whole line (line without its newline).
bool has_line(const std::string& text, const std::string& line);
// A fresh empty directory for one test's files.
std::string make_temp_dir();
