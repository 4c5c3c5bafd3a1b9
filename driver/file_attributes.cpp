// File attributes copied between two open files. The order matters: a change
// of owner clears set-user-ID and set-group-ID, and an ACL sets the group
// bits of the mode, so owner first, then the attributes, then the mode; the
// flags last, as some of them forbid later changes.
#include "driver/file_attributes.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The names of fd's extended attributes; false on failure. A file system
// without them lists none.
bool attribute_names(int fd, std::vector<std::string>& names)
{
    names.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        std::vector<char> list(static_cast<size_t>(size));
        const ssize_t got = size ? ::flistxattr(fd, list.data(), list.size()) : 0;
        if (got < 0 && errno == ERANGE)
            continue;  // grew meanwhile
        if (got < 0)
            return false;
        for (size_t at = 0; at < static_cast<size_t>(got); at += std::strlen(&list[at]) + 1)
            names.emplace_back(&list[at]);
        return true;
    }
}

bool copy_attribute(int from, int to, const std::string& name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        std::vector<char> value(static_cast<size_t>(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        return got >= 0 &&
               ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(got), 0) == 0;
    }
}

// Whether a listing shows this process every attribute a file of to's file
// system can hold. The trusted namespace is listed only to a process that
// may use it (CAP_SYS_ADMIN), and one that may not cannot know what the old
// file holds there. So to, the new file, is asked: an attribute set there
// and removed again shows that the namespace is listed too; one that its
// file system does not keep shows that there is none to hide.
bool lists_every_namespace(int to)
{
    static const char PROBE[] = "trusted.primesearch";
    if (::fsetxattr(to, PROBE, "", 0, 0) == 0)
        return ::fremovexattr(to, PROBE) == 0;
    return errno == ENOTSUP;
}

bool copy_attributes(int from, int to)
{
    std::vector<std::string> wanted, present;
    if (!lists_every_namespace(to) || !attribute_names(from, wanted) ||
        !attribute_names(to, present))
        return false;
    for (const std::string& name : present) {
        bool kept = false;
        for (const std::string& w : wanted)
            kept = kept || w == name;
        if (!kept && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    for (const std::string& name : wanted)
        if (!copy_attribute(from, to, name))
            return false;
    return true;
}

// Flags that the file system keeps for itself (extents, inline data) are
// none of the user's and are left as they are.
bool copy_flags(int from, int to)
{
    int wanted = 0, present = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0)
        return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL;  // no flags here
    if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0)
        return false;
    const int mask = FS_FL_USER_MODIFIABLE;
    if ((wanted & mask) == (present & mask))
        return true;
    int flags = (present & ~mask) | (wanted & mask);
    return ::ioctl(to, FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace

bool copy_file_attributes(int from, int to)
{
    struct stat wanted, present;
    if (::fstat(from, &wanted) != 0 || ::fstat(to, &present) != 0)
        return false;
    if ((present.st_uid != wanted.st_uid || present.st_gid != wanted.st_gid) &&
        ::fchown(to, wanted.st_uid, wanted.st_gid) != 0)
        return false;
    return copy_attributes(from, to) && ::fchmod(to, wanted.st_mode & 07777) == 0 &&
           copy_flags(from, to);
}
