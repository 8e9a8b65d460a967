#include "list_name.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

// Opens the folder `path` relative to `base` (a path from the root ignores it), for reading
// where the user may, else only to find names in.
int open_folder(int base, const std::string& path, bool& syncable)
{
    int fd = above_standard_streams(::openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    syncable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = above_standard_streams(::openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

// Moves `name` to the folder its `path` leads to, from the folder it is in now.
int enter(list_name& name, const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty())
        last.push_back('.');  // a name that ends in a slash is a folder's
    bool syncable = true;
    const int fd = open_folder(name.folder, folder, syncable);
    if (fd < 0)
        return errno;
    if (name.folder != AT_FDCWD)
        ::close(name.folder);
    name.folder = fd;
    name.syncable = syncable;
    name.last = std::move(last);
    return 0;
}

// Whether the link `link` in `folder` may be followed: 0, EACCES, or the errno of the folder's
// look-up. In a folder that others may write and only owners remove from (as /tmp), another
// user's link is followed only where the folder's owner made it: the rule the system keeps for
// the links it follows at a name's end (fs.protected_symlinks), kept here whatever the machine's
// setting, since a missing target is reached by this walk and not by the system's open. The
// folders on the way are entered by the system, whose rule leaves them alone as this one does. A
// link that passes can be replaced there only by the runner, the folder's owner or root.
int may_follow(int folder, const struct stat& link)
{
    struct stat holder;
    if (::fstat(folder, &holder) != 0)
        return errno;
    if ((holder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return 0;
    return link.st_uid == ::geteuid() || link.st_uid == holder.st_uid ? 0 : EACCES;
}

}  // namespace

int resolve_list_name(const char* name, list_name& resolved, int base)
{
    close_list_name(resolved);
    resolved.folder = base;
    int error = enter(resolved, name);
    for (int links = 0; error == 0; ++links) {
        struct stat info;
        error = look_up(resolved, info);
        if (error == ENOENT || (error == 0 && !S_ISLNK(info.st_mode)))
            return 0;
        if (error != 0)
            break;
        if (links == 40) {
            error = ELOOP;
            break;
        }
        if ((error = may_follow(resolved.folder, info)) != 0)
            break;
        // A link's size need not be its target's length (those of /proc tell 64, whatever the
        // path), nor stay it: a target that fills the room is read again into more.
        std::string target(static_cast<std::size_t>(info.st_size) + 256, '\0');
        ssize_t length;
        while ((length = ::readlinkat(resolved.folder, resolved.last.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(length) == target.size())
            target.resize(target.size() * 2);
        // No link by now, or gone: the name changed since its look-up, and is looked at again.
        if (length < 0 && (errno == EINVAL || errno == ENOENT))
            continue;
        if (length < 0) {
            error = errno;
            break;
        }
        if (length == 0) {
            error = ENOENT;  // a link to nothing leads nowhere, as the system says of it
            break;
        }
        target.resize(static_cast<std::size_t>(length));
        error = enter(resolved, target);
    }
    if (resolved.folder == AT_FDCWD)
        resolved.folder = -1;
    close_list_name(resolved);
    return error;
}

int look_up(const list_name& name, struct stat& info)
{
    return ::fstatat(name.folder, name.last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int above_standard_streams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

bool unnamed_now(int fd)
{
    struct stat info;
    return fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 0;
}

void close_list_name(list_name& name)
{
    if (name.folder >= 0)
        ::close(name.folder);
    name.folder = -1;
}

}  // namespace tallyjoin
