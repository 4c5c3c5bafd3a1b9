// The result file. Opening it keeps two things: the open file and its
// directory, found from the file itself (/proc/self/fd) and checked to hold
// it under that name. After the search only these are used.
//
// A regular file with one name gets its prime by replacement: the digits go
// to an unnamed file made in the kept directory (O_TMPFILE), which takes
// everything the user set on the old file (file_attributes.h) and reaches the
// disk; it is then linked in under a fresh name and renamed over the old
// name, both while the ending signals wait (ending_signals.h), and the
// directory is synced. rename swaps the entry in one step, so a reader, or
// another run writing the same name at the same moment, finds the old
// content or the new, never a mix; writing in place from offset 0 would
// leave the tail of a longer prime after a shorter one. The name must still
// lead to the opened file just before the link (the same device and inode,
// the name itself not followed); a name swapped in later is replaced, never
// followed. Only SIGKILL between the link and the rename leaves the new name.
//
// Written in place, through the opened file: a FIFO, a terminal, a device; a
// file that is also this process's standard output or error, at its end, so
// that the prime follows the report; and under a lock (flock, then emptied,
// written and synced) a regular file that cannot be replaced without losing
// something of it (another hard link, an owner or attribute the run cannot
// give or may not see), whose name has moved, or whose directory takes no
// unnamed file or keeps its names (append-only or immutable).
// Every in-place writer of a file takes the same lock, so those runs too
// leave one whole prime.
//
// A file that this process's standard output or error reaches through the
// processes above it (a rank of an mpi job, whose streams are pipes to the
// launcher, whose own are the shell's file) is the job's output: it is not
// emptied, and the prime goes out through that stream after the report, so
// that the launcher puts it after the report, as it puts the report.
#include "driver/result_file.h"

#include "driver/ending_signals.h"
#include "driver/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace {

constexpr int CANNOT_REPLACE = -1;

// What open_result_file kept of one file; dir is -1 when the file is written
// in place.
struct Opened {
    FILE* file;
    int dir;
    std::string entry;  // the file's name in dir
    bool standard;      // also standard output or error, of this process or above it
    int through;        // above it: the stream (1 or 2) that reaches the file; else -1
};
std::vector<Opened> opened_files;

std::string failure(const std::string& name, int error)
{
    return "cannot write output file " + name + ": " + std::strerror(error ? error : EIO) + "\n";
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A pipe, a socket or a terminal: what carries a stream on to a process
// that writes it further (a launcher, a proxy, a pager).
bool is_channel(const struct stat& stream)
{
    if (S_ISFIFO(stream.st_mode) || S_ISSOCK(stream.st_mode))
        return true;
    const unsigned kind = major(stream.st_rdev);  // ttys, pty masters and slaves
    return S_ISCHR(stream.st_mode) && (kind == 4 || kind == 5 || (kind >= 136 && kind <= 143));
}

pid_t parent_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(end_of_name + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// Whether stream fd of this process reaches file through the processes
// above it: each hop a channel, until the nearest ancestor whose same
// stream is the file. So it is under mpiexec: a rank's standard output is
// a pipe or terminal to the launcher (or its proxy), and the launcher's is
// the shell's file.
bool reaches(int fd, const struct stat& file)
{
    struct stat stream;
    if (::fstat(fd, &stream) != 0 || !is_channel(stream))
        return false;
    pid_t pid = ::getppid();
    for (int hop = 0; hop < 8 && pid > 1; ++hop, pid = parent_of(pid)) {
        const std::string self = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        if (::stat(self.c_str(), &stream) != 0)
            return false;  // gone, or not this user's to look at
        if (same_file(stream, file))
            return true;
        if (!is_channel(stream))
            return false;
    }
    return false;
}

// Marks o standard when file is this process's standard output or error,
// or what one of them reaches; the nearest first, output before error.
void find_standard_stream(Opened& o, const struct stat& file)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) == 0 && same_file(stream, file)) {
            o.standard = true;
            return;
        }
    }
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (reaches(fd, file)) {
            o.standard = true;
            o.through = fd;
            return;
        }
}

// Whether dir holds file under entry, the entry itself not followed, and as
// its only name.
bool holds(int dir, const std::string& entry, const struct stat& file)
{
    struct stat named;
    return ::fstatat(dir, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, file) && S_ISREG(named.st_mode) && named.st_nlink == 1;
}

// The directory that holds fd's file, open, and the file's name in it; -1
// when it cannot be found or opened. The kernel's path of the open file is
// taken, then realpath of the name; either is trusted only once the
// directory opened from it is seen to hold the file.
int directory_of(int fd, const char* name, const struct stat& file, std::string& entry)
{
    // Not on the stack: a stack too small for the search, refused only
    // later, must still hold the option reading.
    static char link[PATH_MAX];
    std::string path;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(self.c_str(), link, sizeof link - 1);
    if (length > 0) {
        path.assign(link, static_cast<size_t>(length));
    } else if (char* real = ::realpath(name, nullptr)) {
        path = real;
        std::free(real);
    }
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
        return -1;
    entry = path.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // Readable where possible, to sync it; a directory that may only be
    // searched still takes the unnamed file.
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && !holds(dir, entry, file)) {
        ::close(dir);
        dir = -1;
    }
    return dir;
}

const Opened* find_opened(FILE* file)
{
    for (const Opened& o : opened_files)
        if (o.file == file)
            return &o;
    return nullptr;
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

int sync_error(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

// A name no one else picks: 16 random letters.
std::string fresh_name()
{
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes)
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(std::rand());
    std::string name = ".primesearch-";
    for (unsigned char b : bytes)
        name += static_cast<char>('a' + b % 26);
    return name;
}

// Whether names in dir can be replaced and removed. An append-only
// directory (chattr +a) takes a new name but refuses the rename over the old
// one and the removal of the new, which would then stay; an immutable one
// takes none. A file system that keeps no such flags says so by neither
// reporting them nor answering for them.
bool names_can_be_replaced(int dir)
{
    constexpr int KEEPS_NAMES = FS_APPEND_FL | FS_IMMUTABLE_FL;
    struct statx info;
    if (::statx(dir, "", AT_EMPTY_PATH, 0, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_APPEND))
        return !(info.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE));
    // A directory opened for search only answers no ioctl.
    const int readable = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool known = readable >= 0 && ::ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0;
    if (readable >= 0)
        ::close(readable);
    return !known || !(flags & KEEPS_NAMES);
}

// Gives the unnamed file fd a name in dir: directly where the process may,
// else through its /proc entry.
int link_in(int fd, int dir, const std::string& name)
{
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Writes the prime to an unnamed file in o.dir that takes everything of the
// opened file, and puts it in place of o.entry. 0, the errno of a failed
// write, or CANNOT_REPLACE when the file cannot be made, given what the old
// one has, or put in place; no new name is left in any case.
int replace(const Opened& o, const mpz_t prime)
{
    const int old_fd = ::fileno(o.file);
    struct stat old_file;
    if (::fstat(old_fd, &old_file) != 0 || !holds(o.dir, o.entry, old_file) ||
        !names_can_be_replaced(o.dir))
        return CANNOT_REPLACE;
    const int fd = ::openat(o.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return CANNOT_REPLACE;
    if (!copy_file_attributes(old_fd, fd)) {
        ::close(fd);
        return CANNOT_REPLACE;
    }
    FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = put_prime(stream, prime);
    if (error == 0)
        error = sync_error(fd);
    if (error == 0) {
        error = CANNOT_REPLACE;
        hold_ending_signals();
        // Checked again as late as can be: the name may have moved during
        // the write.
        if (holds(o.dir, o.entry, old_file)) {
            std::string name;
            int linked = EEXIST;
            for (int attempt = 0; attempt < 8 && linked == EEXIST; ++attempt)
                linked = link_in(fd, o.dir, name = fresh_name());
            if (linked == 0) {
                if (::renameat(o.dir, name.c_str(), o.dir, o.entry.c_str()) == 0)
                    error = 0;
                else
                    ::unlinkat(o.dir, name.c_str(), 0);
            }
        }
        release_ending_signals();
    }
    std::fclose(stream);
    if (error == 0) {
        // The new entry itself reaches the disk; a directory opened for
        // search only is opened again to be synced.
        const bool search_only = ::fcntl(o.dir, F_GETFL) & O_PATH;
        const int dir =
            search_only ? ::openat(o.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : o.dir;
        if (dir >= 0) {
            ::fsync(dir);
            if (dir != o.dir)
                ::close(dir);
        }
    }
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
    if (error == 0)
        error = sync_error(fd);
    if (error != 0 && ::ftruncate(fd, 0) != 0) {
        // Nothing more can be undone; the write's own failure is reported.
    }
    error = close_stream(file, error);  // and the lock with it
    return error ? failure(name, error) : "";
}

}  // namespace

FILE* create_result_file(const char* name)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "w");
    if (!file)
        ::close(fd);
    return file;
}

FILE* open_result_file(const char* name)
{
    // Emptied by hand once it is known not to be a standard stream, where
    // O_TRUNC would take what the shell wrote there before this run.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat file;
    Opened o{nullptr, -1, "", false, -1};
    if (::fstat(fd, &file) != 0) {
        ::close(fd);
        return nullptr;
    }
    find_standard_stream(o, file);
    if (S_ISREG(file.st_mode) && !o.standard) {
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        if (file.st_nlink == 1)
            o.dir = directory_of(fd, name, file, o.entry);
    }
    o.file = ::fdopen(fd, "w");
    if (!o.file) {
        ::close(fd);
        if (o.dir >= 0)
            ::close(o.dir);
        return nullptr;
    }
    opened_files.push_back(o);
    return o.file;
}

std::string write_result(FILE* file, const std::string& name, const mpz_t prime)
{
    const Opened* o = find_opened(file);
    struct stat opened;
    const int fd = ::fileno(file);
    if (o && o->through >= 0) {
        // The stream that reaches the file carries the prime after the
        // report, as the process above writes them, in order.
        int error = put_prime(o->through == STDOUT_FILENO ? stdout : stderr, prime);
        error = close_stream(file, error);
        return error ? failure(name, error) : "";
    }
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || (o && o->standard)) {
        // The shell's file keeps what it holds; the prime goes after it.
        if (o && o->standard)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
        const int error = close_stream(file, put_prime(file, prime));
        return error ? failure(name, error) : "";
    }
    if (o && o->dir >= 0) {
        const int error = replace(*o, prime);
        if (error != CANNOT_REPLACE) {
            std::fclose(file);  // nothing was written through it
            return error ? failure(name, error) : "";
        }
    }
    return write_in_place(file, name, prime);
}
