// The result file. A regular file gets its prime by replacement: the digits
// go to a new file in the same directory, which takes the old file's owner
// and mode and is then renamed over it. rename swaps the directory entry in
// one step, so a reader, or another run writing the same name at the same
// moment, finds the old content or the new, never a mix; writing in place
// from offset 0 would leave the tail of a longer prime after a shorter one.
// A failed write removes the new file and leaves the old one as it was. A
// name that is a symbolic link keeps the link: its target is replaced.
//
// Written in place, as opened: a FIFO, a terminal, a device, and a file that
// is also this process's standard output or error. Written in place under a
// lock (flock, then emptied and written): a regular file that cannot be
// replaced without losing something of it (another hard link, its owner) or
// whose directory takes no new file. Every in-place writer of a file takes
// the same lock, so those runs too leave one whole prime.
#include "driver/result_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

constexpr int CANNOT_REPLACE = -1;

std::string failure(const std::string& name, int error)
{
    return "cannot write output file " + name + ": " + std::strerror(error ? error : EIO) + "\n";
}

// Writes the digits to stream and flushes it: 0, or the errno of the failure.
int put_prime(FILE* stream, const mpz_t prime)
{
    errno = 0;
    if (gmp_fprintf(stream, "%Zd", prime) < 0 || std::fflush(stream) != 0 || std::ferror(stream))
        return errno ? errno : EIO;
    return 0;
}

// Closes stream; error, or the close's own failure when error is 0.
int close_stream(FILE* stream, int error)
{
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0)
        return errno ? errno : EIO;
    return error;
}

bool is_standard_stream(const struct stat& file)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The new file's name while it exists, for a signal that ends the run
// meanwhile: whichever thread takes the signal removes the file, then the
// signal acts as it would have. mkstemp writes the name here before it
// creates the file.
char new_file[PATH_MAX];
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
struct sigaction previous[std::size(ENDING_SIGNALS)];

void remove_new_file(int signal)
{
    ::unlink(new_file);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // blocked in this handler: it acts when the handler returns
}

// Only signals left at their default (ending the run) are taken over; one
// that the process ignores or handles stays as it is.
void guard_new_file()
{
    struct sigaction guard {};
    guard.sa_handler = remove_new_file;
    sigemptyset(&guard.sa_mask);
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        ::sigaction(ENDING_SIGNALS[i], nullptr, &previous[i]);
        if (previous[i].sa_handler == SIG_DFL && !(previous[i].sa_flags & SA_SIGINFO))
            ::sigaction(ENDING_SIGNALS[i], &guard, nullptr);
    }
}

void release_guard()
{
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        ::sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
}

// The path whose directory entry is replaced: the name as given, or for a
// symbolic link the file it leads to; empty when a link cannot be resolved.
std::string entry_to_replace(const std::string& name)
{
    struct stat link;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return name;
    char* target = ::realpath(name.c_str(), nullptr);
    if (!target)
        return "";
    const std::string path(target);
    std::free(target);
    return path;
}

// Writes the prime to a new file beside entry with the owner and mode of
// opened, and renames it over entry. 0, the errno of a failed write, or
// CANNOT_REPLACE when the new file cannot be made, given the owner, or
// renamed; the new file is gone in every case but success.
int replace(const std::string& entry, const struct stat& opened, const mpz_t prime)
{
    const size_t slash = entry.rfind('/');
    const std::string pattern = (slash == std::string::npos ? "" : entry.substr(0, slash + 1)) +
                                ".primesearch-XXXXXX";
    if (pattern.size() >= sizeof new_file)
        return CANNOT_REPLACE;
    std::memcpy(new_file, pattern.c_str(), pattern.size() + 1);
    guard_new_file();
    const int fd = ::mkstemp(new_file);
    if (fd < 0) {
        release_guard();
        return CANNOT_REPLACE;
    }
    const std::string path = new_file;

    // The owner first: a change of owner clears set-user-ID and set-group-ID.
    int error = 0;
    struct stat fresh;
    if (::fstat(fd, &fresh) != 0 ||
        ((fresh.st_uid != opened.st_uid || fresh.st_gid != opened.st_gid) &&
         ::fchown(fd, opened.st_uid, opened.st_gid) != 0) ||
        ::fchmod(fd, opened.st_mode & 07777) != 0) {
        error = CANNOT_REPLACE;
        ::close(fd);
    } else if (FILE* stream = ::fdopen(fd, "w")) {
        error = close_stream(stream, put_prime(stream, prime));
    } else {
        error = errno;
        ::close(fd);
    }
    if (error == 0 && ::rename(path.c_str(), entry.c_str()) != 0)
        error = CANNOT_REPLACE;
    if (error == 0)
        new_file[0] = '\0';  // the name is the result's now
    if (error != 0)
        ::unlink(path.c_str());
    release_guard();
    return error;
}

// Empties and writes the open file under an exclusive lock, unbuffered, so
// that a failed write leaves nothing to flush and can be undone: the file is
// then emptied again, as the options left it.
std::string write_in_place(FILE* file, const std::string& name, const mpz_t prime)
{
    std::setvbuf(file, nullptr, _IONBF, 0);
    const int fd = ::fileno(file);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int error = ::ftruncate(fd, 0) == 0 ? put_prime(file, prime) : errno;
    if (error != 0 && ::ftruncate(fd, 0) != 0) {
        // Nothing more can be undone; the write's own failure is reported.
    }
    error = close_stream(file, error);  // and the lock with it
    return error ? failure(name, error) : "";
}

}  // namespace

std::string write_result(FILE* file, const std::string& name, const mpz_t prime)
{
    struct stat opened;
    if (::fstat(::fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        is_standard_stream(opened)) {
        const int error = close_stream(file, put_prime(file, prime));
        return error ? failure(name, error) : "";
    }
    const std::string entry = opened.st_nlink > 1 ? "" : entry_to_replace(name);
    if (!entry.empty()) {
        const int error = replace(entry, opened, prime);
        if (error != CANNOT_REPLACE) {
            std::fclose(file);  // nothing was written through it
            return error ? failure(name, error) : "";
        }
    }
    return write_in_place(file, name, prime);
}
