// The tool run as a process; see process.h.
#include "tests/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

bool limit_threads(int max_tasks)
{
    const rlimit limit{static_cast<rlim_t>(max_tasks), static_cast<rlim_t>(max_tasks)};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    if (::geteuid() != 0)
        return true;
    const unsigned id = LIMITED_TEST_UID + static_cast<unsigned>(::getpid()) % 15000;
    return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

namespace {

int thread_count()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int threads = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++threads;
    ::closedir(dir);
    return threads;
}

}  // namespace

int settled_thread_count(int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    int threads = thread_count();
    while (threads != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threads = thread_count();
    }
    return threads;
}

int idle_thread_count()
{
    std::thread([] {}).join();
    return settled_thread_count(1);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool has_line(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l == line)
            return true;
    return false;
}

std::string make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/primesearch-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::optional<ReportLine> parse_report_line(const std::string& text)
{
    static const std::regex REPORT_LINE(
        R"(processed ([1-9][0-9]*) numbers in ([0-9.e+-]+) seconds \(([0-9.e+-]+|inf) n/s\)\n)");
    std::smatch m;
    if (!std::regex_match(text, m, REPORT_LINE))
        return std::nullopt;
    return ReportLine{static_cast<uint32_t>(std::stoul(m[1])), m[2], m[3]};
}

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> all;
    for (std::string& s : strings)
        all.push_back(s.data());
    all.push_back(nullptr);
    return all;
}

// The filter of a setup's stops: each listed call whose first argument is
// in range goes to the listener, everything else runs. Jumps count the
// instructions skipped, so the tail (the argument test, then the two
// verdicts) is laid out first and the call tests before it. Built on x86-64
// alone, the only place the filter names its calls.
[[maybe_unused]] std::vector<sock_filter> stop_filter(const ProcessSetup& setup)
{
    std::vector<sock_filter> tail;
    if (setup.stop_descriptors) {
        const auto [low, high] = *setup.stop_descriptors;
        const auto arg = [](int half) {
            return static_cast<unsigned>(offsetof(seccomp_data, args) + half * 4);
        };
        // 5 tests, then NOTIFY, then ALLOW: from test i, ALLOW is 5 - i away.
        tail = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(1)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 4),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(0)),
                BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, low, 0, 2),
                BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, high, 1, 0)};
    }
    tail.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    tail.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const size_t calls = setup.stop_calls.size();
    for (size_t i = 0; i < calls; ++i) {
        // To the tail's first instruction when equal, else to the next test;
        // after the last test, on to ALLOW.
        const auto to_tail = static_cast<unsigned char>(calls - 1 - i + 1);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                   static_cast<unsigned>(setup.stop_calls[i]), to_tail, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.insert(program.end(), tail.begin(), tail.end());
    return program;
}

// In the child: the filter of the stops, its listener sent to the parent
// over socket. False where it cannot be set.
bool install_stops(const ProcessSetup& setup, int socket)
{
#ifdef __x86_64__
    std::vector<sock_filter> filter = stop_filter(setup);
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    const int listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                    SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0)
        return false;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    const bool sent = ::sendmsg(socket, &message, 0) == 1;
    ::close(listener);
    return sent;
#else
    (void)setup;
    (void)socket;
    return false;
#endif
}

int receive_listener(int socket)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
    return listener;
}

// In the child: its standard streams as the setup asks, nothing else open
// (but the socket of its stops), its limits, then the program. Returns only
// to exit.
[[noreturn]] void become(const std::string& program, std::vector<char*>& argv,
                         std::vector<char*>& envp, const ProcessSetup& setup,
                         const StartedProcess& process, int err_pipe, int stop_socket)
{
    ::setpgid(0, 0);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    if (err_pipe >= 0)
        ::dup2(err_pipe, 2);
    else if (!setup.close_stderr)
        ::dup2(::open(process.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (setup.stdout_fd >= 0)
        ::dup2(setup.stdout_fd, 1);
    else if (!setup.close_stdout)
        ::dup2(::open(process.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != stop_socket)
            ::close(fd);
    if (setup.close_stdout)
        ::close(1);
    if (setup.close_stderr)
        ::close(2);
    // Opened while still the caller's user: the limited user of
    // limit_threads may not be able to search the directories on the
    // program's path (a checkout under a private temporary directory). Close
    // on exec, so that taking the place of a closed stream does not keep it.
    const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (!setup.cgroup.empty()) {
        const int procs = ::open((setup.cgroup + "/cgroup.procs").c_str(), O_WRONLY);
        const std::string pid = std::to_string(::getpid());
        if (procs < 0 || ::write(procs, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
            ::_exit(126);
        ::close(procs);
    }
    if (setup.max_tasks > 0 && !limit_threads(setup.max_tasks))
        ::_exit(126);
    if (setup.user && (::setgroups(0, nullptr) != 0 || ::setgid(*setup.user) != 0 ||
                       ::setuid(*setup.user) != 0))
        ::_exit(126);
    // No test wants a core file, and a core pattern may hand it elsewhere.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const std::pair<int, unsigned long long> limits[] = {{RLIMIT_AS, setup.max_address_space},
                                                         {RLIMIT_STACK, setup.max_stack},
                                                         {RLIMIT_NOFILE, setup.max_files}};
    for (const auto& [resource, value] : limits) {
        const rlimit limit{value, value};
        if (value > 0 && ::setrlimit(resource, &limit) != 0)
            ::_exit(126);
    }
    if (setup.max_file_size) {
        const rlimit size{*setup.max_file_size, *setup.max_file_size};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            ::_exit(126);
    }
    if (stop_socket >= 0) {
        if (!install_stops(setup, stop_socket))
            ::_exit(126);
        ::close(stop_socket);
    }
    ::fexecve(binary, argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid(other.pid), dir(std::move(other.dir)), out_path(std::move(other.out_path)),
      err_path(std::move(other.err_path)), err_pipe(other.err_pipe),
      wait_status(other.wait_status), reaped(other.reaped), stop_listener(other.stop_listener),
      stop_id(other.stop_id), stop_call(other.stop_call)
{
    other.pid = -1;
    other.err_pipe = -1;
    other.stop_listener = -1;
    other.dir.clear();
}

StartedProcess::~StartedProcess()
{
    if (pid > 0 && !reaped) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (err_pipe >= 0)
        ::close(err_pipe);
    if (stop_listener >= 0)
        ::close(stop_listener);
    if (dir.empty())
        return;
    for (const std::string& path : {out_path, err_path})
        if (!path.empty() && path.compare(0, dir.size() + 1, dir + "/") == 0)
            ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

StartedProcess start_process(const std::string& program, const std::vector<std::string>& args,
                             const ProcessSetup& setup)
{
    StartedProcess process;
    process.dir = make_temp_dir();
    if (setup.stdout_fd < 0 && !setup.close_stdout)
        process.out_path = setup.stdout_path.empty() ? process.dir + "/stdout" : setup.stdout_path;
    // Under a file-size limit a file would cut standard error short too; a
    // pipe has no such limit.
    int err_pipe[2] = {-1, -1};
    if (setup.max_file_size) {
        if (::pipe(err_pipe) != 0)
            throw std::runtime_error("pipe failed");
    } else if (!setup.close_stderr) {
        process.err_path = process.dir + "/stderr";
    }

    std::vector<std::string> env_strings = environment_with(setup.env);
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(arg_strings);

    int stops[2] = {-1, -1};
    if (!setup.stop_calls.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stops) != 0)
        throw std::runtime_error("socketpair failed");
    process.pid = ::fork();
    if (process.pid == 0)
        become(program, argv, envp, setup, process, err_pipe[1], stops[1]);
    if (err_pipe[1] >= 0) {
        ::close(err_pipe[1]);
        process.err_pipe = err_pipe[0];
    }
    if (stops[0] >= 0) {
        // The child's end closes with its exec or its exit: nothing comes
        // where the stops could not be set.
        ::close(stops[1]);
        process.stop_listener = receive_listener(stops[0]);
        ::close(stops[0]);
    }
    // Here too, so that the group exists before anyone signals it.
    ::setpgid(process.pid, process.pid);
    return process;
}

bool still_running(StartedProcess& process)
{
    if (!process.reaped && ::waitpid(process.pid, &process.wait_status, WNOHANG) == process.pid)
        process.reaped = true;
    return !process.reaped;
}

int wait_process(StartedProcess& process, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (still_running(process)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-process.pid, SIGKILL);
            ::waitpid(process.pid, &process.wait_status, 0);
            process.reaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return process.wait_status;
}

bool wait_for_stop(StartedProcess& process, double seconds)
{
    if (process.stop_listener < 0)
        return false;
    pollfd ready{process.stop_listener, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(seconds * 1000)) != 1 || !(ready.revents & POLLIN))
        return false;
    seccomp_notif call{};
    if (::ioctl(process.stop_listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
        return false;
    process.stop_id = call.id;
    process.stop_call = call.data.nr;
    return true;
}

void resume(StartedProcess& process)
{
    seccomp_notif_resp response{};
    response.id = process.stop_id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(process.stop_listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

bool as_other_user(const std::function<bool()>& action)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const unsigned id = OTHER_TEST_UID + static_cast<unsigned>(::getppid()) % 1000;
        const bool done =
            ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0 && action();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup)
{
    StartedProcess process = start_process(program, args, setup);
    wait_process(process, setup.timeout_seconds);
    const int status = process.wait_status;
    ProcessResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (setup.stdout_path.empty() && !process.out_path.empty())
        result.out = read_file(process.out_path);  // a caller's path may be a device
    if (!process.err_path.empty())
        result.err = read_file(process.err_path);
    if (process.err_pipe >= 0) {
        // What the process wrote is in the pipe (a few lines, well within
        // its buffer); a descendant still holding the pipe open must not
        // keep this read waiting.
        ::fcntl(process.err_pipe, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(process.err_pipe, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<size_t>(n));
    }
    return result;
}

SearchRun run_tool_search(const std::string& program, std::vector<std::string> args,
                          const ProcessSetup& setup)
{
    const std::string dir = make_temp_dir();
    const std::string file = dir + "/prime";
    args.push_back("output=" + file);
    const SearchRun run = search_run(run_process(program, args, setup), file);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
    return run;
}

SearchRun search_run(const ProcessResult& process, const std::string& result_file)
{
    SearchRun run{process.status, process.out, process.err, {0, read_file(result_file)}};
    if (const auto report = parse_report_line(process.out))
        run.answer.count = report->count;
    return run;
}
