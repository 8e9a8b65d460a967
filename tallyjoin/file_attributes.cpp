#include "file_attributes.h"

#ifdef FILE_ATTRIBUTES
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#endif
#include <cerrno>
#include <cstdarg>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

// The inode flags a user may set on a file of their own (chattr's S d A C c m t s u); the others
// need a privilege or are the file system's own.
constexpr int user_flags = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOW_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                           FS_NOTAIL_FL | FS_SECRM_FL | FS_UNRM_FL;

// A file system that keeps no flags says so in one of these.
bool keeps_no_flags(int error) { return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS; }

int flags_of(int fd, int& flags)
{
    flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        return 0;
    flags = 0;
    return keeps_no_flags(errno) ? 0 : errno;
}

#ifdef FILE_ATTRIBUTES
// The copy's failures are told through this, each right after the call that failed.
struct copy_context {
    error_context context;
    int error;
};

void note_copy_error(error_context* context, const char*, ...)
{
    auto* copy = reinterpret_cast<copy_context*>(context);
    if (copy->error == 0)
        copy->error = errno != 0 ? errno : EIO;
}
#endif

// Whether the file lists any extended attribute, by its names: a query's size alone counts names
// the listing hides (overlayfs's own). 1 if it does, 0 if not, else -errno.
int lists_attributes(int fd)
{
    char names[1024];
    ssize_t size = ::flistxattr(fd, names, sizeof names);
    if (size < 0 && errno == ERANGE)
        size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP || errno == ENOSYS ? 0 : -errno;
    return size > 0 ? 1 : 0;
}

}  // namespace

attributes_given give_attributes(int old_fd, const struct stat& old, int new_fd)
{
    int old_flags = 0, new_flags = 0;
    if (const int error = flags_of(old_fd, old_flags))
        return {given::failed, error};
    if ((old_flags & user_flags) != 0) {
        if (const int error = flags_of(new_fd, new_flags))
            return {given::failed, error};
        int flags = (new_flags & ~user_flags) | (old_flags & user_flags);
        if (flags != new_flags && ::ioctl(new_fd, FS_IOC_SETFLAGS, &flags) != 0)
            return {given::not_all, errno};
    }

    struct stat made;
    if (::fstat(new_fd, &made) != 0)
        return {given::failed, errno};
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(new_fd, old.st_uid, old.st_gid) != 0)
        return errno == EPERM ? attributes_given{given::not_all, EPERM} : attributes_given{given::failed, errno};

    const int listed = lists_attributes(old_fd);
    if (listed < 0)
        return {given::failed, -listed};
    if (listed > 0) {
#ifdef FILE_ATTRIBUTES
        // The ACL is the mode's part, given with it; the rest here. A name the run may not set
        // (a label, a trusted attribute) keeps the old file.
        copy_context copy{{note_copy_error, nullptr, nullptr}, 0};
        if (::attr_copy_fd("", old_fd, "", new_fd, nullptr, &copy.context) != 0)
            return {given::not_all, copy.error};
#else
        return {given::not_all, ENOTSUP};
#endif
    }
    return {};
}

attributes_given give_permissions(int old_fd, const struct stat& old, int new_fd)
{
#ifdef FILE_ATTRIBUTES
    copy_context copy{{note_copy_error, nullptr, nullptr}, 0};
    if (::perm_copy_fd("", old_fd, "", new_fd, &copy.context) != 0)
        return {given::not_all, copy.error};
#else
    (void)old_fd;
    // An ACL the new file took from its folder's default cannot be taken off.
    if (const int listed = lists_attributes(new_fd); listed != 0)
        return {given::not_all, listed < 0 ? -listed : ENOTSUP};
#endif
    // The set-id and sticky bits, which an ACL does not hold; a group the run is not in would
    // lose its set-group-id bit unsaid.
    struct stat made;
    if (::fchmod(new_fd, old.st_mode & 07777) != 0)
        return {given::failed, errno};
    if (::fstat(new_fd, &made) != 0)
        return {given::failed, errno};
    if ((made.st_mode & 07777) != (old.st_mode & 07777))
        return {given::not_all, EPERM};
    return {};
}

bool folder_refuses_rename(int folder)
{
    int flags = 0;
    return flags_of(folder, flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace tallyjoin
