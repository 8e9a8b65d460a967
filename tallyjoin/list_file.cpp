#include "list_file.h"

#include "text_output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tallyjoin {
namespace {

using scoreline::folder_of;
using scoreline::write_all;

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// The file the new list goes into, known by device and inode, so that only it is ever removed,
// by a name and only while the name is still it.
dev_t new_device;
ino_t new_inode;

// Removes `name` if it is the new file. stat and unlink may be called from a signal handler.
void remove_if_new_file(const char* name)
{
    struct stat info;
    if (::lstat(name, &info) == 0 && info.st_dev == new_device && info.st_ino == new_inode)
        ::unlink(name);
}

// A named new file, where the file system has no files without a name: a signal removes it. Its
// name is kept here, where nothing moves it, and is not changed while it is armed.
std::string named_new_file;
volatile std::sig_atomic_t named_new_file_armed = 0;

void remove_named_new_file()
{
    if (named_new_file_armed)
        remove_if_new_file(named_new_file.c_str());
    named_new_file_armed = 0;
}

void on_ending_signal(int signal)
{
    remove_named_new_file();
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns
}

// Holds the ending signals back until `restore_signals`, which delivers any that came meanwhile.
sigset_t defer_ending_signals()
{
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : ending_signals)
        sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    return before;
}

void restore_signals(const sigset_t& before) { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

// A signal that the caller set to be ignored stays ignored.
void remove_on_ending_signals()
{
    for (int signal : ending_signals) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            ::signal(signal, on_ending_signal);
    }
}

int write_all_at(int fd, std::string_view bytes, off_t at)
{
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(done));
        at += done;
    }
    return 0;
}

int read_all_at(int fd, std::string& bytes, off_t at)
{
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t done = ::pread(fd, bytes.data() + got, bytes.size() - got, at + static_cast<off_t>(got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;  // the file shrank under its lock: not the list we saw
        got += static_cast<std::size_t>(done);
    }
    return 0;
}

int error_of(int status) { return status == 0 ? 0 : errno; }

// The name the list takes: `name` with each symbolic link at its end followed, a link's relative
// target read from the link's own folder; the last name need not exist. 0, or an errno.
int final_target(const char* name, std::string& path)
{
    path = name;
    for (int links = 0;; ++links) {
        std::string next;
        const int error = scoreline::follow_link(path, next);
        if (error == EINVAL)
            return 0;
        if (error != 0)
            return error;
        if (links == 40)
            return ELOOP;
        path = next;
    }
}

// A name in `folder` that no run has used yet: O_EXCL or link tells whether it is free.
std::string unused_name(const std::string& folder)
{
    static unsigned long turn = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "/.tallyjoin-%lx-%lx-%lx", static_cast<unsigned long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), ++turn);
    return folder + suffix;
}

bool is_member_of(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    return count > 0 && ::getgroups(count, groups.data()) == count &&
           std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether a new file renamed over `target` would still be the file it is: its one name, its
// owner and group (which only root gives away), and no extended attributes (ACLs, labels) that a
// new file would not have.
bool rename_keeps_file(const list_file& file)
{
    const struct stat& old = file.old_info;
    struct stat named;
    if (::lstat(file.target.c_str(), &named) != 0 || named.st_dev != old.st_dev || named.st_ino != old.st_ino)
        return false;  // the name is not the file we opened (a file the system makes up)
    if (old.st_nlink != 1)
        return false;
    if (::geteuid() != 0 && (old.st_uid != ::geteuid() || !is_member_of(old.st_gid)))
        return false;
    const ssize_t attributes = ::flistxattr(file.old_fd, nullptr, 0);
    return attributes == 0 || (attributes < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

// A file for the new list in `folder`: without a name where the file system allows, so that no
// end of the run can leave it behind; else under an unused name that a signal removes again.
int make_new_file(list_file& file, const std::string& folder)
{
    struct stat info;
#ifdef O_TMPFILE
    file.new_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file.new_fd >= 0 && ::fstat(file.new_fd, &info) == 0) {
        new_device = info.st_dev;
        new_inode = info.st_ino;
        return 0;
    }
    if (file.new_fd >= 0) {
        const int error = errno;
        ::close(file.new_fd);
        file.new_fd = -1;
        return error;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
#endif
    const sigset_t before = defer_ending_signals();
    int error = EEXIST;
    for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
        file.new_name = unused_name(folder);
        file.new_fd = ::open(file.new_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = file.new_fd < 0 ? errno : 0;
    }
    if (error != 0) {
        file.new_name.clear();
    } else if (::fstat(file.new_fd, &info) == 0) {
        new_device = info.st_dev;
        new_inode = info.st_ino;
        named_new_file = file.new_name;
        named_new_file_armed = 1;
        remove_on_ending_signals();
    } else {
        error = errno;
        ::unlink(file.new_name.c_str());  // made by this run a moment ago, with O_EXCL
        ::close(file.new_fd);
        file.new_fd = -1;
        file.new_name.clear();
    }
    restore_signals(before);
    return error;
}

// Gives a file with no name an unused name in the target's folder.
int name_new_file(list_file& file)
{
    const std::string folder = folder_of(file.target);
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.new_fd);
    for (int tries = 0; tries < 100; ++tries) {
        file.new_name = unused_name(folder);
        if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, file.new_name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        int error = errno;
        if (error == ENOENT) {  // no /proc: a privileged process may link the descriptor itself
            if (::linkat(file.new_fd, "", AT_FDCWD, file.new_name.c_str(), AT_EMPTY_PATH) == 0)
                return 0;
            error = errno;
        }
        if (error != EEXIST) {
            file.new_name.clear();
            return error;
        }
    }
    file.new_name.clear();
    return EEXIST;
}

void remove_new_name(list_file& file)
{
    if (!file.new_name.empty())
        remove_if_new_file(file.new_name.c_str());
    file.new_name.clear();
    named_new_file_armed = 0;
}

// The renamed way: the new file gets the old one's owner, group and mode, is synced, named and
// renamed over the target, and the folder synced after, so that the rename outlasts a power loss.
int replace_by_rename(list_file& file, std::string_view list)
{
    int error = write_all(file.new_fd, list);
    if (error == 0 && file.old_fd >= 0) {
        struct stat written;
        error = error_of(::fstat(file.new_fd, &written));
        if (error == 0 && (written.st_uid != file.old_info.st_uid || written.st_gid != file.old_info.st_gid))
            error = error_of(::fchown(file.new_fd, file.old_info.st_uid, file.old_info.st_gid));
        if (error == 0)
            error = error_of(::fchmod(file.new_fd, file.old_info.st_mode & 07777));
    }
    if (error == 0)
        error = error_of(::fsync(file.new_fd));

    // From the name to the rename no signal may come, or it would leave the name behind.
    const sigset_t before = defer_ending_signals();
    if (error == 0 && file.new_name.empty())
        error = name_new_file(file);
    const int closed = error_of(::close(file.new_fd));  // some failures are told only here
    file.new_fd = -1;
    if (error == 0)
        error = closed;
    if (error == 0)
        error = error_of(::rename(file.new_name.c_str(), file.target.c_str()));
    if (error == 0)
        file.new_name.clear();
    remove_new_name(file);
    restore_signals(before);
    if (error != 0)
        return error;

    // The new list is in place now; a folder that cannot be synced is told all the same, as the
    // rename may not outlast a power loss. A file system that syncs no folders says EINVAL.
    const int folder = ::open(folder_of(file.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno;
    error = error_of(::fsync(folder));
    ::close(folder);
    return error == EINVAL ? 0 : error;
}

// The in-place way, under a lock that makes two runs take turns (its wait open to every
// signal): what could fail for want of space is written where the old list is not, first, and
// made sure of before the old list is touched; every failure after that puts the old list back.
// A file system without locks is written all the same.
int write_in_place(int fd, std::string_view list)
{
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const sigset_t before = defer_ending_signals();
    struct stat info;
    int error = error_of(::fstat(fd, &info));
    const auto old_size = static_cast<std::size_t>(info.st_size);
    std::string old_head;
    if (error == 0) {
        try {
            old_head.resize(std::min(list.size(), old_size));
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
    }
    if (error == 0)
        error = read_all_at(fd, old_head, 0);
    const std::string_view head = list.substr(0, old_head.size());
    bool head_written = false;
    if (error == 0 && list.size() > old_size) {
        error = write_all_at(fd, list.substr(old_size), static_cast<off_t>(old_size));
        if (error == 0)
            error = error_of(::fdatasync(fd));
    }
    if (error == 0) {
        head_written = true;
        error = write_all_at(fd, head, 0);
    }
    if (error == 0)
        error = error_of(::fdatasync(fd));
    if (error == 0 && list.size() < old_size)
        error = error_of(::ftruncate(fd, static_cast<off_t>(list.size())));
    if (error != 0 && head_written)
        (void)write_all_at(fd, old_head, 0);
    if (error != 0 && list.size() > old_size)
        (void)!::ftruncate(fd, static_cast<off_t>(old_size));
    if (error != 0)
        (void)::fdatasync(fd);
    restore_signals(before);
    return error;
}

// In place, the old list's head is read before it is written over, to put it back should a
// later step fail: the file opened for writing is opened again for reading as well, by its
// descriptor, so that it is the same file. Without leave to read it, the open fails.
void open_for_rollback(list_file& file)
{
    file.way = list_way::in_place;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.old_fd);
    const int fd = ::open(by_descriptor.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == file.old_info.st_dev &&
        info.st_ino == file.old_info.st_ino) {
        ::close(file.old_fd);
        file.old_fd = fd;
        return;
    }
    if (fd < 0 && errno == EACCES) {
        file.error = EACCES;
        discard_list(file);
    } else if (fd >= 0) {
        ::close(fd);
    }
    // else no /proc: the file is read through the descriptor it was opened by, where it can be
}

}  // namespace

list_file open_list(const char* name)
{
    list_file file;
    if (scoreline::names_closed_stream(name)) {
        file.error = EBADF;
        return file;
    }
    const std::size_t length = std::char_traits<char>::length(name);
    // A FIFO output waits here for its reader, open to every signal: nothing is made yet.
    file.old_fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (file.old_fd < 0 && (errno != ENOENT || length == 0 || name[length - 1] == '/')) {
        file.error = errno;  // no name, or a folder's (it ends in a slash): never the list's
        return file;
    }
    if (file.old_fd >= 0) {
        if (::fstat(file.old_fd, &file.old_info) != 0) {
            file.error = errno;
            ::close(file.old_fd);
            file.old_fd = -1;
            return file;
        }
        file.identity = scoreline::identity_of(file.old_fd);
        if (!S_ISREG(file.old_info.st_mode))
            return file;  // direct
    }
    if (const int error = final_target(name, file.target)) {
        file.error = error;
        discard_list(file);
        return file;
    }
    if (file.old_fd >= 0 && !rename_keeps_file(file)) {
        open_for_rollback(file);
        return file;
    }
    file.way = list_way::renamed;
    const int error = make_new_file(file, folder_of(file.target));
    if (error != 0 && file.old_fd >= 0)
        open_for_rollback(file);  // a folder the run cannot write: the old file can be
    else if (error != 0)
        file.error = error;
    return file;
}

int write_list(list_file& file, std::string_view list)
{
    int error = 0;
    switch (file.way) {
    case list_way::renamed:
        error = replace_by_rename(file, list);
        // A name that cannot be renamed over (a file mounted on its own, as into a container)
        // takes the list in place.
        if ((error == EBUSY || error == EXDEV) && file.old_fd >= 0) {
            open_for_rollback(file);
            error = file.error != 0 ? file.error : write_in_place(file.old_fd, list);
        }
        break;
    case list_way::in_place:
        error = write_in_place(file.old_fd, list);
        break;
    case list_way::direct:
        error = write_all(file.old_fd, list);
        break;
    }
    // Some failures are told only by the close of what was written.
    if (file.old_fd >= 0) {
        const int closed = error_of(::close(file.old_fd));
        if (file.way != list_way::renamed && error == 0)
            error = closed;
        file.old_fd = -1;
    }
    return error;
}

void discard_list(list_file& file)
{
    remove_new_name(file);
    if (file.new_fd >= 0) {
        ::close(file.new_fd);
        file.new_fd = -1;
    }
    if (file.old_fd >= 0) {
        ::close(file.old_fd);
        file.old_fd = -1;
    }
}

}  // namespace tallyjoin
