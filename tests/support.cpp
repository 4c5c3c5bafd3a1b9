// Test helpers; see support.h.
#include "tests/support.h"

#include "prime/candidate.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/small_primes.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

void prepare_prime_test()
{
    if (small_primes.empty())
        init_small_primes();
    mr_rounds = MR_ROUNDS;
}

namespace {

std::string to_decimal(const mpz_t n)
{
    char* text = mpz_get_str(nullptr, 10, n);
    std::string decimal(text);
    void (*free_function)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, std::strlen(text) + 1);
    return decimal;
}

}  // namespace

std::vector<std::string> candidate_sequence(int seed, int size, uint32_t k)
{
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    std::vector<std::string> sequence;
    for (uint32_t i = 0; i < k; ++i) {
        draw_candidate(c, state, size);
        sequence.push_back(to_decimal(c));
    }
    mpz_clear(c);
    gmp_randclear(state);
    return sequence;
}

Answer first_prime_of_sequence(int seed, int size)
{
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    Answer answer{0, ""};
    do {
        draw_candidate(c, state, size);
        ++answer.count;
    } while (mpz_probab_prime_p(c, 40) == 0);
    answer.prime = to_decimal(c);
    mpz_clear(c);
    gmp_randclear(state);
    return answer;
}

Answer answer_of(uint32_t count, mpz_t result)
{
    Answer answer{count, to_decimal(result)};
    mpz_clear(result);
    return answer;
}

Answer run_search(uint32_t (*search)(int, mpz_t, int), int seed, int size)
{
    mpz_t result;
    mpz_init_set_ui(result, 12345);
    const uint32_t count = search(seed, result, size);
    return answer_of(count, result);
}

std::vector<unsigned char> reference_bytes(const mpz_t c, size_t nbytes)
{
    std::vector<unsigned char> bytes(nbytes, 0);
    for (size_t bit = 0; bit < nbytes * 8; ++bit)
        if (mpz_tstbit(c, bit))
            bytes[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    return bytes;
}

bool is_probable_prime(const std::string& decimal)
{
    mpz_t n;
    if (mpz_init_set_str(n, decimal.c_str(), 10) != 0) {
        mpz_clear(n);
        return false;
    }
    const bool prime = mpz_probab_prime_p(n, 40) > 0;
    mpz_clear(n);
    return prime;
}

size_t bit_length(const std::string& decimal)
{
    mpz_t n;
    if (mpz_init_set_str(n, decimal.c_str(), 10) != 0) {
        mpz_clear(n);
        return 0;
    }
    const size_t bits = mpz_sgn(n) == 0 ? 0 : mpz_sizeinbase(n, 2);
    mpz_clear(n);
    return bits;
}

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

std::string make_temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/primesearch-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessSetup& setup)
{
    const std::string dir = make_temp_dir();
    const std::string out_path = setup.stdout_path.empty() ? dir + "/stdout" : setup.stdout_path;
    const std::string err_path = dir + "/stderr";

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int err_pipe[2] = {-1, -1};
    if (setup.max_file_size && ::pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        const int err = setup.max_file_size
                            ? err_pipe[1]
                            : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        if (setup.close_stdout) {
            ::close(1);
        } else {
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
        }
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // Opened while still the caller's user: the limited user of
        // limit_threads may not be able to search the directories on the
        // program's path (a checkout under a private temporary directory).
        const int binary = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (setup.max_tasks > 0 && !limit_threads(setup.max_tasks))
            ::_exit(126);
        const std::pair<int, unsigned long long> limits[] = {
            {RLIMIT_AS, setup.max_address_space}, {RLIMIT_STACK, setup.max_stack}};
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
        ::fexecve(binary, argv.data(), envp.data());
        ::_exit(127);
    }

    if (setup.max_file_size)
        ::close(err_pipe[1]);
    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(setup.timeout_seconds * 1000));
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (setup.stdout_path.empty() && !setup.close_stdout)
        result.out = read_file(out_path);  // a caller's path may be a device
    if (setup.max_file_size) {
        // What the process wrote is in the pipe (a few lines, well within
        // its buffer); a descendant still holding the pipe open must not
        // keep this read waiting.
        ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<size_t>(n));
        ::close(err_pipe[0]);
    } else {
        result.err = read_file(err_path);
    }
    ::unlink(err_path.c_str());
    if (setup.stdout_path.empty())
        ::unlink(out_path.c_str());
    ::rmdir(dir.c_str());
    return result;
}
