#include "file_attributes.h"

#ifdef FILE_ATTRIBUTES
#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#endif
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <linux/fs.h>
#include <string>
#include <vector>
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

// The project ID of a file, with the rest of its fsxattr; 0 where the file system keeps none.
int project_of(int fd, fsxattr& attributes)
{
    attributes = fsxattr{};
    if (::ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0)
        return 0;
    attributes = fsxattr{};
    return keeps_no_flags(errno) ? 0 : errno;
}

// A folder held only as a path (one the user may write but not read) is read through /proc.
ssize_t folder_attribute(int folder, const char* name, void* value, std::size_t size)
{
    const ssize_t got = ::fgetxattr(folder, name, value, size);
    if (got >= 0 || errno != EBADF)
        return got;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(folder);
    return ::getxattr(by_descriptor.c_str(), name, value, size);
}

// The folder's default ACL in the kernel's form (linux/posix_acl_xattr.h: a 4-byte version, then
// 8-byte entries of tag, permissions and id, little-endian), empty where it has none. libacl reads
// a default ACL by path only, never by descriptor, so the attribute is read here.
int default_acl_of(int folder, std::vector<unsigned char>& acl)
{
    for (int tries = 0; tries < 10; ++tries) {
        acl.clear();
        const ssize_t size = folder_attribute(folder, "system.posix_acl_default", nullptr, 0);
        if (size > 0) {
            acl.resize(static_cast<std::size_t>(size));
            const ssize_t got = folder_attribute(folder, "system.posix_acl_default", acl.data(), acl.size());
            if (got >= 0) {
                acl.resize(static_cast<std::size_t>(got));
                return 0;
            }
        }
        if (size == 0 || errno == ENODATA || errno == ENOTSUP || errno == ENOSYS) {
            acl.clear();
            return 0;
        }
        if (errno != ERANGE)  // ERANGE: the ACL grew between the two reads
            return errno;
    }
    return ERANGE;
}

// Cuts an ACL in the kernel's form to a creation mode, as the system cuts a default ACL for a
// new file: the owner's, the mask's (the group's where there is no mask) and the others'
// permissions to the mode's; named entries stay, the mask bounding them.
void cut_to_mode(std::vector<unsigned char>& acl, mode_t mode)
{
    constexpr std::size_t header = 4, entry = 8;
    constexpr unsigned user_obj = 0x01, group_obj = 0x04, mask = 0x10, other = 0x20;
    auto tag_at = [&](std::size_t at) { return unsigned(acl[at]) | unsigned(acl[at + 1]) << 8; };
    auto cut = [&](std::size_t at, unsigned bits) { acl[at + 2] &= static_cast<unsigned char>(bits); };
    bool has_mask = false;
    for (std::size_t at = header; at + entry <= acl.size(); at += entry)
        has_mask |= tag_at(at) == mask;
    for (std::size_t at = header; at + entry <= acl.size(); at += entry) {
        const unsigned tag = tag_at(at);
        if (tag == user_obj)
            cut(at, (mode >> 6) & 7);
        else if (tag == (has_mask ? mask : group_obj))
            cut(at, (mode >> 3) & 7);
        else if (tag == other)
            cut(at, mode & 7);
    }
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
    fsxattr old_project, new_project;
    if (const int error = project_of(old_fd, old_project))
        return {given::failed, error};
    if (const int error = project_of(new_fd, new_project))
        return {given::failed, error};
    if (new_project.fsx_projid != old_project.fsx_projid) {
        new_project.fsx_projid = old_project.fsx_projid;
        if (::ioctl(new_fd, FS_IOC_FSSETXATTR, &new_project) != 0)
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

attributes_given give_creation_permissions(int folder, int new_fd, mode_t umask)
{
    constexpr mode_t creation_mode = 0666;
    std::vector<unsigned char> acl;
    if (const int error = default_acl_of(folder, acl))
        return {given::failed, error};
    if (acl.empty())
        return ::fchmod(new_fd, creation_mode & ~umask) == 0 ? attributes_given{} : attributes_given{given::failed, errno};
    // The system sets the mode from the ACL, and drops an ACL that the mode says all of.
    cut_to_mode(acl, creation_mode);
    if (::fsetxattr(new_fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        return {given::failed, errno};
    return {};
}

bool folder_refuses_rename(int folder)
{
    int flags = 0;
    return flags_of(folder, flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

}  // namespace tallyjoin
