// The result file as real processes leave it: runs writing one file at the
// same time leave one whole prime of theirs, never a mix of two; the file
// keeps its owner, mode, links and kind (a symbolic link, a FIFO, a file
// with a second name, a file in a directory the run cannot write to); and
// no file of the tool's own is left beside it, whatever ends the run and
// whenever. The moments that matter are held with stops (process.h): at the
// report, before the result is written, and at the write or the rename of
// the result.
#include "tests/mpi_launch.h"
#include "tests/oracles.h"
#include "tests/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The calls that rename a file (aarch64 has no plain rename).
std::vector<long> rename_calls()
{
    std::vector<long> calls = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
    return calls;
}

class ResultFile : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The names in dir, but the given ones.
    std::set<std::string> others(const std::set<std::string>& known) const
    {
        std::set<std::string> names;
        DIR* listing = ::opendir(dir.c_str());
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && !known.count(name))
                names.insert(name);
        }
        if (listing)
            ::closedir(listing);
        return names;
    }
    std::string dir;
};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Sizes whose primes differ in length, so that a shorter prime written over
// a longer one in place would keep the longer one's tail.
struct Writer {
    int size, seed;
};
const Writer WRITERS[] = {{256, 1}, {256, 2}, {200, 3}, {320, 4}};

TEST_F(ResultFile, RunsWritingOneFileAtOnceLeaveOneWholePrime)
{
    prepare_prime_test();
    std::set<std::string> primes;
    std::string command;
    for (const Writer& w : WRITERS) {
        primes.insert(first_prime_of_sequence(w.seed, w.size).prime);
        command += std::string(PRIMESEARCH_BINARY) + " method=simple size=" +
                   std::to_string(w.size) + " seed=" + std::to_string(w.seed) + " output=" +
                   quoted(dir + "/same") + " >/dev/null & ";
    }
    ASSERT_EQ(primes.size(), std::size(WRITERS));
    std::set<size_t> lengths;
    for (const std::string& p : primes)
        lengths.insert(p.size());
    ASSERT_GT(lengths.size(), 1u) << "the writers' primes must differ in length";

    // Every round starts all writers at once; the file is read after each.
    command += "wait";
    for (int round = 0; round < 8; ++round) {
        const ProcessResult r = run_process("/bin/sh", {"-c", command});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "round " << round;
        const std::string text = read_file(dir + "/same");
        EXPECT_TRUE(primes.count(text)) << "round " << round << ": " << text;
    }
    EXPECT_EQ(others({"same"}), std::set<std::string>{});
}

// A name that is not a plain file of its own: the prime reaches what the
// name stands for, and the name stays what it was.
TEST_F(ResultFile, LinksFifosAndModesAreKept)
{
    prepare_prime_test();
    const Answer answer = first_prime_of_sequence(9, 96);
    const std::vector<std::string> args = {"method=simple", "size=96", "seed=9"};
    const auto run_into = [&](const std::string& name, const ProcessSetup& setup = {}) {
        std::vector<std::string> all = args;
        all.push_back("output=" + name);
        return run_process(PRIMESEARCH_BINARY, all, setup);
    };

    // A symbolic link, also through a second link and with a relative
    // target: the link stays, its final target gets the prime.
    std::ofstream(dir + "/target") << "old";
    ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/link").c_str(), (dir + "/link2").c_str()), 0);
    for (const std::string name : {"link", "link2"}) {
        const ProcessResult r = run_into(dir + "/" + name);
        EXPECT_EQ(r.status, 0) << name << r.err;
        struct stat info;
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << name << " is no longer a link";
        EXPECT_EQ(read_file(dir + "/target"), answer.prime) << name;
    }

    // A file with a second name: both names still share it.
    std::ofstream(dir + "/first") << "old";
    ASSERT_EQ(::link((dir + "/first").c_str(), (dir + "/second").c_str()), 0);
    ProcessResult r = run_into(dir + "/second");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/first"), answer.prime);
    EXPECT_EQ(read_file(dir + "/second"), answer.prime);

    // Mode, and as root the owner, of a file the run replaces.
    const std::string kept = dir + "/kept";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 4321, 4322), 0);
    }
    r = run_into(kept);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info;
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
    EXPECT_EQ(read_file(kept), answer.prime);

    // A FIFO: a reader gets the prime as the run writes it.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    r = run_into(fifo);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, answer.prime);
    EXPECT_EQ(others({"target", "link", "link2", "first", "second", "kept", "fifo"}),
              std::set<std::string>{});

    // A file the run may write in a directory it may not: as root the run
    // is another user (see limit_threads), and the file is written in place.
    if (root) {
        const std::string closed = dir + "/closed";
        ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        std::ofstream(closed + "/p") << "old";
        ASSERT_EQ(::chmod((closed + "/p").c_str(), 0666), 0);
        ProcessSetup other_user;
        other_user.max_tasks = 64;
        r = run_into(closed + "/p", other_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(closed + "/p"), answer.prime);
        ASSERT_EQ(::stat((closed + "/p").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
    }
}

// A result file that is also standard output, however it is named and
// however the shell opened it: what the shell left there stays, the report
// comes next and the prime follows it, each whole.
TEST_F(ResultFile, StandardOutputAsResultFileKeepsWhatItHolds)
{
    prepare_prime_test();
    const std::string prime = first_prime_of_sequence(2, 64).prime;
    const std::string out = dir + "/out";
    struct Case {
        std::string output;  // {out} for the file's own name
        bool append;         // >> rather than >
    };
    const Case cases[] = {{"{out}", false},        {"{out}", true},
                          {"/dev/stdout", false},  {"/dev/stdout", true},
                          {"/proc/self/fd/1", true}};
    for (const Case& c : cases) {
        const std::string shown = c.output + (c.append ? " >>" : " >");
        std::ofstream(out) << "earlier\n";
        struct stat before, after;
        ASSERT_EQ(::stat(out.c_str(), &before), 0);
        const int fd = ::open(out.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC));
        ASSERT_GE(fd, 0);
        ProcessSetup to_file;
        to_file.stdout_fd = fd;
        const std::string output = c.output == "{out}" ? out : c.output;
        const ProcessResult r = run_process(
            PRIMESEARCH_BINARY, {"method=simple", "size=64", "seed=2", "output=" + output}, to_file);
        ::close(fd);
        EXPECT_EQ(r.status, 0) << shown << r.err;
        ASSERT_EQ(::stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << shown;
        const std::string text = read_file(out);
        const std::string earlier = c.append ? "earlier\n" : "";
        const size_t report_end = text.find('\n', earlier.size());
        ASSERT_NE(report_end, std::string::npos) << shown << ": " << text;
        EXPECT_EQ(text.substr(0, earlier.size()), earlier) << shown << ": " << text;
        EXPECT_TRUE(parse_report_line(text.substr(earlier.size(), report_end + 1 - earlier.size())))
            << shown << ": " << text;
        EXPECT_EQ(text.substr(report_end + 1), prime) << shown << ": " << text;
    }
    EXPECT_EQ(others({"out"}), std::set<std::string>{});
}

// Held at the report (after the search, before the result file is
// touched), the run lets another user change the names on the path: the
// prime goes into the file that was opened, or beside it in its directory,
// never through a link or a directory swapped in. Root's run, since only
// its writes reach what the other user may not.
TEST_F(ResultFile, NamesSwappedDuringTheRunRedirectNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the tool as root and the swap as another user";
    prepare_prime_test();
    const std::string prime = first_prime_of_sequence(5, 128).prime;
    // Root's own: a file only root may read, in a directory only root may
    // enter.
    const std::string vault = dir + "/vault", secret = vault + "/secret";
    ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
    std::ofstream(secret) << "secret";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string open_dir = dir + "/open";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

    struct Case {
        std::string shown;
        mode_t mode;               // of the writable directory
        bool other_makes_file;     // the other user creates the result file first
        std::string output;        // relative to the writable directory
        std::function<bool(const std::string&)> swap;  // as the other user, given that directory
    };
    const auto to_secret = [&](const std::string& d) {
        return ::unlink((d + "/result").c_str()) == 0 &&
               ::symlink(secret.c_str(), (d + "/result").c_str()) == 0;
    };
    const Case cases[] = {
        {"name made a link", 0777, false, "result", to_secret},
        {"name made a link in a sticky directory", 01777, true, "result", to_secret},
        {"directory made a link", 0777, false, "sub/result",
         [&](const std::string& d) {
             return ::rename((d + "/sub").c_str(), (d + "/sub.old").c_str()) == 0 &&
                    ::symlink(vault.c_str(), (d + "/sub").c_str()) == 0;
         }},
    };
    for (const Case& c : cases) {
        std::system(("rm -rf '" + open_dir + "'/* '" + open_dir + "'/.[!.]*").c_str());
        ASSERT_EQ(::chmod(open_dir.c_str(), c.mode), 0);
        if (c.output == "sub/result") {
            ASSERT_TRUE(as_other_user([&] { return ::mkdir((open_dir + "/sub").c_str(), 0755) == 0; }));
        }
        if (c.other_makes_file) {
            ASSERT_TRUE(as_other_user([&] {
                const int fd = ::open((open_dir + "/result").c_str(), O_WRONLY | O_CREAT, 0666);
                return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
            }));
        }
        ProcessSetup held;
        held.stop_calls = {SYS_write};
        held.stop_descriptors = std::pair<unsigned, unsigned>{1, 1};
        StartedProcess run = start_process(
            PRIMESEARCH_BINARY,
            {"method=simple", "size=128", "seed=5", "output=" + open_dir + "/" + c.output}, held);
        if (!wait_for_stop(run, 60))
            GTEST_SKIP() << "the tool cannot be held at a system call here (seccomp)";
        EXPECT_TRUE(as_other_user([&] { return c.swap(open_dir); })) << c.shown;
        resume(run);
        const int status = wait_process(run, 60);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.shown << " " << status;

        struct stat info;
        ASSERT_EQ(::stat(secret.c_str(), &info), 0);
        EXPECT_EQ(read_file(secret), "secret") << c.shown;
        EXPECT_EQ(info.st_uid, 0u) << c.shown;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.shown;
        DIR* listing = ::opendir(vault.c_str());
        int names = 0;
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
            names += entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2;
        if (listing)
            ::closedir(listing);
        EXPECT_EQ(names, 1) << c.shown << ": a file made in the vault";
        if (c.output == "sub/result") {
            EXPECT_EQ(read_file(open_dir + "/sub.old/result"), prime) << c.shown;
        }
    }
}

// Killed while it writes the result: nothing but the result file is left,
// holding the prime whole or what the options left (nothing). Then held
// at the rename, which puts the written file in place, and given a signal
// whose default ends the process (some dump core): the run ends by that
// signal, and still nothing is left beside the result. An OpenMP run keeps
// idle threads, which may take the signal.
TEST_F(ResultFile, NoFileOfTheRunOutlivesItsEnd)
{
    prepare_prime_test();
    const std::string result = dir + "/prime";
    struct Kill {
        std::vector<std::string> args;
        int signal;
        bool at_rename;  // else at the write of the digits
    };
    const std::vector<std::string> simple = {"method=simple", "size=256", "seed=1"};
    const std::vector<std::string> threaded = {"method=threaded", "threads=2", "size=512", "seed=1"};
    const std::vector<std::string> omp = {"method=omp", "size=256", "seed=1"};
    const Kill kills[] = {
        {simple, SIGKILL, false},    {threaded, SIGKILL, false},  {simple, SIGTERM, true},
        {simple, SIGXCPU, true},     {simple, SIGABRT, true},     {simple, SIGSEGV, true},
        {simple, SIGPWR, true},      {simple, SIGSYS, true},      {threaded, SIGRTMIN + 3, true},
        {omp, SIGTERM, true},        {omp, SIGBUS, true},         {omp, SIGRTMAX, true},
    };
    for (const Kill& k : kills) {
        const std::string shown = k.args[0] + " " + ::strsignal(k.signal) +
                                  (k.at_rename ? " at the rename" : " at the write");
        ProcessSetup held;
        // AddressSanitizer, where the tool is built with it, would take
        // SIGSEGV and SIGBUS for itself.
        const char* asan = std::getenv("ASAN_OPTIONS");
        held.env = {"OMP_NUM_THREADS=2", std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                             ":handle_segv=0:handle_sigbus=0"};
        if (k.at_rename) {
            held.stop_calls = rename_calls();
        } else {
            held.stop_calls = {SYS_write, SYS_pwrite64, SYS_writev};
            held.stop_descriptors = std::pair<unsigned, unsigned>{3, 1u << 30};
        }
        std::vector<std::string> args = k.args;
        args.push_back("output=" + result);
        StartedProcess run = start_process(PRIMESEARCH_BINARY, args, held);
        if (!wait_for_stop(run, 60))
            GTEST_SKIP() << "the tool cannot be held at a system call here (seccomp)";
        ::kill(run.pid, k.signal);
        if (k.signal != SIGKILL) {
            // The signal may wait until the rename is done.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            resume(run);
        }
        const int status = wait_process(run, 60);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.signal) << shown << " " << status;
        const std::string text = read_file(result);
        EXPECT_TRUE(text.empty() || is_probable_prime(text)) << shown << ": " << text;
        const std::set<std::string> left = others({"prime"});
        EXPECT_EQ(left, std::set<std::string>{}) << shown;
        for (const std::string& name : left)
            ::unlink((dir + "/" + name).c_str());
        ::unlink(result.c_str());
    }
}

// An attribute in a namespace that the run may not list (trusted.*, shown
// only to a process with CAP_SYS_ADMIN), set by root on a user's file in a
// directory the user may write: the user's run cannot know of it, so it
// writes the file in place, and the attribute stays beside the user's own.
TEST_F(ResultFile, AttributesTheRunCannotSeeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to set a trusted attribute and run the tool as another user";
    prepare_prime_test();
    const unsigned user = OTHER_TEST_UID + static_cast<unsigned>(::getpid()) % 1000;
    const std::string file = dir + "/kept";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chown(file.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string hidden = "set by root", own = "set by the user";
    if (::setxattr(file.c_str(), "trusted.note", hidden.data(), hidden.size(), 0) != 0 ||
        ::setxattr(file.c_str(), "user.note", own.data(), own.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no trusted or user attributes: "
                     << std::strerror(errno);
    ProcessSetup as_user;
    as_user.user = user;
    const ProcessResult r = run_process(
        PRIMESEARCH_BINARY, {"method=simple", "size=96", "seed=9", "output=" + file}, as_user);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), first_prime_of_sequence(9, 96).prime);
    char value[256];
    const ssize_t hidden_size = ::getxattr(file.c_str(), "trusted.note", value, sizeof value);
    EXPECT_EQ(std::string(value, hidden_size > 0 ? static_cast<size_t>(hidden_size) : 0), hidden);
    const ssize_t own_size = ::getxattr(file.c_str(), "user.note", value, sizeof value);
    EXPECT_EQ(std::string(value, own_size > 0 ? static_cast<size_t>(own_size) : 0), own);
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user);
    EXPECT_EQ(others({"kept"}), std::set<std::string>{});
}

// A directory that keeps every name it holds (chattr +a: names may be added,
// none replaced or removed) would keep the new file's name once the rename
// over the old one is refused: the run writes the file in place, and
// nothing is left beside it.
TEST_F(ResultFile, AppendOnlyDirectoryKeepsNoFileOfTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a directory append-only";
    prepare_prime_test();
    const std::string kept = dir + "/kept", file = kept + "/p";
    ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
    std::ofstream(file) << "old";
    const auto set_append_only = [&](bool on) {
        const int fd = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    };
    if (!set_append_only(true))
        GTEST_SKIP() << "this file system keeps no append-only flag: " << std::strerror(errno);
    // Cleared however the test ends, or the scratch could not be removed.
    struct Cleared {
        std::function<bool(bool)> set;
        ~Cleared() { set(false); }
    } cleared{set_append_only};

    const ProcessResult r = run_process(
        PRIMESEARCH_BINARY, {"method=simple", "size=96", "seed=9", "output=" + file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), first_prime_of_sequence(9, 96).prime);
    DIR* listing = ::opendir(kept.c_str());
    std::set<std::string> names;
    while (const dirent* entry = listing ? ::readdir(listing) : nullptr)
        if (entry->d_name != std::string(".") && entry->d_name != std::string(".."))
            names.insert(entry->d_name);
    if (listing)
        ::closedir(listing);
    EXPECT_EQ(names, std::set<std::string>{"p"});
}

// An MPI library takes some signals for itself (Open MPI SIGABRT, SIGSEGV,
// SIGBUS and SIGFPE; MPICH SIGSEGV, SIGBUS, SIGFPE and SIGILL), and its
// handler ends the process at once. A world of one, held at the rename and
// given each of them: the handler runs only once the rename is done, so the
// result holds the prime and nothing is left beside it.
TEST_F(ResultFile, SignalsAnMpiLibraryHandlesWaitForTheRename)
{
    const std::string result = dir + "/prime";
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        const std::string shown = ::strsignal(signal);
        ProcessSetup held;
        held.env = mpi_job_env();
        const char* asan = std::getenv("ASAN_OPTIONS");
        // AddressSanitizer, where the tool is built with it, would take
        // all but SIGABRT for itself before the MPI library.
        held.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                           ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0");
        held.stop_calls = rename_calls();
        held.stdout_path = "/dev/null";
        StartedProcess run = start_process(
            PRIMESEARCH_BINARY, {"method=mpi", "size=256", "seed=1", "output=" + result}, held);
        if (!wait_for_stop(run, 60))
            GTEST_SKIP() << "the tool cannot be held at a system call here (seccomp)";
        ::kill(run.pid, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        resume(run);
        const int status = wait_process(run, 60);
        EXPECT_TRUE(WIFSIGNALED(status)) << shown << " " << status;
        const std::set<std::string> left = others({"prime"});
        EXPECT_EQ(left, std::set<std::string>{}) << shown;
        EXPECT_TRUE(is_probable_prime(read_file(result))) << shown << ": " << read_file(result);
        for (const std::string& name : left)
            ::unlink((dir + "/" + name).c_str());
        ::unlink(result.c_str());
    }
}

// Whether a run may replace a file in dir: only a process that may list
// the trusted attribute namespace there (or a file system without one) can
// carry every attribute over; any other writes the file in place.
static bool run_replaces_files_in(const std::string& dir)
{
    const std::string probe = dir + "/probe";
    std::ofstream(probe) << "";
    bool replaces = ::setxattr(probe.c_str(), "trusted.probe", "", 0, 0) == 0 || errno == ENOTSUP;
    ::unlink(probe.c_str());
    return replaces;
}

// The result reaches the disk before it takes the name, and the name after:
// the run syncs the written file, renames it, then syncs the directory, so
// that a crash of the machine never leaves the name with nothing behind it.
// Written in place instead, the file is synced once.
TEST_F(ResultFile, ResultIsSyncedBeforeAndAfterTheRename)
{
    prepare_prime_test();
    const bool replaces = run_replaces_files_in(dir);
    ProcessSetup held;
    held.stop_calls = rename_calls();
    held.stop_calls.insert(held.stop_calls.end(), {SYS_fsync, SYS_fdatasync});
    StartedProcess run = start_process(
        PRIMESEARCH_BINARY, {"method=simple", "size=128", "seed=3", "output=" + dir + "/prime"},
        held);
    std::vector<std::string> calls;
    while (wait_for_stop(run, 30)) {
        const long call = run.stop_call;
        calls.push_back(call == SYS_fsync || call == SYS_fdatasync ? "sync" : "rename");
        resume(run);
    }
    if (run.stop_listener < 0)
        GTEST_SKIP() << "the tool cannot be held at a system call here (seccomp)";
    const int status = wait_process(run, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> expected = replaces
                                                  ? std::vector<std::string>{"sync", "rename", "sync"}
                                                  : std::vector<std::string>{"sync"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(read_file(dir + "/prime"), first_prime_of_sequence(3, 128).prime);
}

// What the user set on the file beyond owner and mode is still there after
// the run: an ACL entry, an extended attribute and a file flag (chattr +d).
TEST_F(ResultFile, AclsAttributesAndFlagsAreKept)
{
    prepare_prime_test();
    const std::string file = dir + "/kept";
    std::ofstream(file) << "old";
    // An access ACL as the kernel keeps it: user::rw-, user:65534:rw-,
    // group::r--, mask::rw-, other::r--.
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry acl_entries[] = {{0x01, 6, ~0u}, {0x02, 6, 65534}, {0x04, 4, ~0u},
                                 {0x10, 6, ~0u}, {0x20, 4, ~0u}};
    std::string acl(4, '\0');
    acl[0] = 2;  // the format's version
    for (const Entry& e : acl_entries)
        acl.append(reinterpret_cast<const char*>(&e), sizeof e);
    const std::string note = "set by the user";
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(file.c_str(), "user.note", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no ACLs or user attributes: " << std::strerror(errno);
    const auto flags_of = [](const std::string& path) {
        int flags = -1;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
            flags = -1;
        ::close(fd);
        return flags;
    };
    int flags = flags_of(file);
    const int fd = ::open(file.c_str(), O_RDONLY);
    flags |= FS_NODUMP_FL;
    const bool flagged = flags >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!flagged)
        GTEST_SKIP() << "this file system keeps no file flags";
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const ProcessResult r = run_process(
        PRIMESEARCH_BINARY, {"method=simple", "size=96", "seed=9", "output=" + file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), first_prime_of_sequence(9, 96).prime);
    char value[256];
    const ssize_t acl_size = ::getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(std::string(value, acl_size > 0 ? static_cast<size_t>(acl_size) : 0), acl);
    const ssize_t note_size = ::getxattr(file.c_str(), "user.note", value, sizeof value);
    EXPECT_EQ(std::string(value, note_size > 0 ? static_cast<size_t>(note_size) : 0), note);
    EXPECT_EQ(flags_of(file) & FS_NODUMP_FL, FS_NODUMP_FL);
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(others({"kept"}), std::set<std::string>{});
}

}  // namespace
