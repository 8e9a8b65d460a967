// The renamed way and a new output: the list goes into a new file in the target's folder, made
// without a name where the file system allows and private (mode 0600) until it is whole; the
// file gets its name only by a link or rename that cannot take another file's.
#include "file_attributes.h"
#include "held_signals.h"
#include "list_ways.h"
#include "text_output.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

int error_of(int status) { return status == 0 ? 0 : errno; }

struct new_file {
    int fd = -1;
    std::string name;  // empty while it has none
    dev_t device = 0;
    ino_t inode = 0;
};

// A name in the folder that no run has used yet: O_EXCL or link tells whether it is free.
std::string unused_name()
{
    static unsigned long turn = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char name[64];
    std::snprintf(name, sizeof name, ".tallyjoin-%lx-%lx-%lx", static_cast<unsigned long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), ++turn);
    return name;
}

// Removes the new file's name while it is still the new file's.
void remove_name(const list_name& at, new_file& file)
{
    struct stat info;
    if (!file.name.empty() && ::fstatat(at.folder, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == file.device && info.st_ino == file.inode)
        ::unlinkat(at.folder, file.name.c_str(), 0);
    file.name.clear();
    disarm_removal();
}

void drop(const list_name& at, new_file& file)
{
    remove_name(at, file);
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
}

// A new file takes the lock that every run takes on the list's file, before the list has a name,
// so that a run or a reader that opens the name then waits until it is whole and synced. No one
// can hold a lock on it yet, but a program that opened a name just made under the name itself.
void lock_new(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

// What make_new_file gives where no file without a name can be made and `named` forbids one
// with a name.
constexpr int no_named_file = -2;

// A file for the new list: without a name if `nameless` and the file system allows, else (where
// `named`) under an unused name that every ending signal removes again.
int make_new_file(const list_name& at, bool nameless, new_file& file, bool named = true)
{
    struct stat info;
    if (nameless) {
        file.fd = above_standard_streams(::openat(at.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (file.fd >= 0 && ::fstat(file.fd, &info) == 0) {
            file.device = info.st_dev;
            file.inode = info.st_ino;
            lock_new(file.fd);
            return 0;
        }
        const int error = errno;
        drop(at, file);
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
            return error;
    }
    if (!named)
        return no_named_file;
    const sigset_t before = hold_signals();
    int error = EEXIST;
    for (int tries = 0; tries < 100 && error == EEXIST; ++tries) {
        file.name = unused_name();
        file.fd = above_standard_streams(
            ::openat(at.folder, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        error = file.fd < 0 ? errno : 0;
    }
    if (error != 0) {
        file.name.clear();
    } else if (::fstat(file.fd, &info) == 0) {
        file.device = info.st_dev;
        file.inode = info.st_ino;
        lock_new(file.fd);
        remove_on_ending_signals(at.folder, file.name, file.device, file.inode);
    } else {
        error = errno;
        ::unlinkat(at.folder, file.name.c_str(), 0);  // made by this run a moment ago, with O_EXCL
        file.name.clear();
        drop(at, file);
    }
    release_signals(before);
    return error;
}

// A file without a name cannot be linked by a process without the privilege where /proc is
// missing as well: it is then made again with a name.
constexpr int cannot_link = -1;

// Links the nameless file onto `name` in the folder: 0, EEXIST where the name is taken, or
// another errno.
int link_nameless(const list_name& at, const new_file& file, const std::string& name)
{
    if (::linkat(file.fd, "", at.folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file.fd);
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), at.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    struct stat info;
    return errno == ENOENT && ::fstatat(at.folder, ".", &info, 0) == 0 ? cannot_link : errno;
}

// The folder is synced after a name changed, so that the change outlasts a power loss. A file
// system that syncs no folders says EINVAL; a folder the user may not read cannot be opened
// for its sync: neither is a failure of the list.
list_result sync_folder(const list_name& at)
{
    if (!at.syncable)
        return {};
    const int error = error_of(::fsync(at.folder));
    return error == 0 || error == EINVAL ? list_result{} : list_result{list_end::folder_not_synced, error};
}

list_result failed(int error) { return {list_end::failed, error}; }

// A new name in a folder that takes no rename, where no file can be made without a name: the
// list is written under the name itself, which no other file can have taken (O_EXCL), with every
// signal held until it is whole. A failure empties it, as a name there cannot be removed.
list_result create_under_name(const list_name& at, std::string_view list, mode_t umask)
{
    const sigset_t before = hold_signals();
    const int fd = above_standard_streams(
        ::openat(at.folder, at.last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd < 0) {
        const int error = errno;
        release_signals(before);
        return error == EEXIST ? list_result{list_end::name_moved, EAGAIN} : failed(error);
    }
    lock_new(fd);
    int error = scoreline::write_all(fd, list);
    if (error == 0) {
        const attributes_given given_now = give_creation_permissions(at.folder, fd, umask);
        error = given_now.end == given::all ? 0 : given_now.error;
    }
    if (error == 0)
        error = error_of(::fsync(fd));
    if (error != 0)
        (void)!::ftruncate(fd, 0);
    const int closed = error_of(::close(fd));
    if (error == 0)
        error = closed;
    release_signals(before);
    return error != 0 ? failed(error) : sync_folder(at);
}

}  // namespace

list_result replace_by_rename(const list_file& file, std::string_view list, bool& in_place)
{
    const list_name& at = file.name;
    for (bool nameless : {true, false}) {
        new_file made;
        if (const int error = make_new_file(at, nameless, made); error != 0) {
            // A folder the run cannot write: the old file can be. One that was removed says so
            // too (a file without a name is refused there), and takes no list.
            const bool removed = unnamed_now(at.folder);
            if ((error == EACCES || error == EPERM || error == EROFS) && !removed) {
                in_place = true;
                return {};
            }
            return failed(removed ? ENOENT : error);  // or no descriptor or room for a new file
        }
        attributes_given given_now = give_attributes(file.fd, file.old_info, made.fd);
        int error = given_now.end == given::failed ? given_now.error : 0;
        if (given_now.end == given::all)
            error = scoreline::write_all(made.fd, list);
        if (given_now.end == given::all && error == 0) {
            given_now = give_permissions(file.fd, file.old_info, made.fd);
            error = given_now.end == given::failed ? given_now.error : 0;
        }
        if (given_now.end == given::all && error == 0)
            error = error_of(::fsync(made.fd));
        if (given_now.end == given::not_all) {
            drop(at, made);
            in_place = true;
            return {};
        }
        if (error != 0) {
            drop(at, made);
            return failed(error);
        }

        // From the name to the rename no signal may come, or it would leave the name behind.
        const sigset_t before = hold_signals();
        if (made.name.empty()) {
            do {
                made.name = unused_name();
                error = link_nameless(at, made, made.name);
            } while (error == EEXIST);
            if (error != 0)
                made.name.clear();
        }
        if (error == cannot_link) {
            drop(at, made);
            release_signals(before);
            continue;
        }
        const int closed = error_of(::close(made.fd));  // some failures are told only here
        made.fd = -1;
        if (error == 0)
            error = closed;
        if (error == 0)
            error = error_of(::renameat(at.folder, made.name.c_str(), at.folder, at.last.c_str()));
        if (error == 0)
            made.name.clear();
        drop(at, made);
        release_signals(before);
        // A name that cannot be renamed over (a file mounted on its own, as into a container, or
        // a folder that refuses it) takes the list in place.
        if (error == EBUSY || error == EXDEV || error == EPERM) {
            in_place = true;
            return {};
        }
        return error != 0 ? failed(error) : sync_folder(at);
    }
    in_place = true;
    return {};
}

list_result create_list(const list_file& file, std::string_view list)
{
    const list_name& at = file.name;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A named file could not be renamed onto the name, nor its own name removed.
    const bool named_takes_name = !folder_refuses_rename(at.folder);
    for (bool nameless : {true, false}) {
        new_file made;
        int error = make_new_file(at, nameless, made, named_takes_name);
        if (error == no_named_file)
            return create_under_name(at, list, mask);
        if (error != 0)
            return failed(error);
        error = scoreline::write_all(made.fd, list);
        if (error == 0) {
            const attributes_given given_now = give_creation_permissions(at.folder, made.fd, mask);
            error = given_now.end == given::all ? 0 : given_now.error;
        }
        if (error == 0)
            error = error_of(::fsync(made.fd));
        if (error != 0) {
            drop(at, made);
            return failed(error);
        }

        const sigset_t before = hold_signals();
        if (made.name.empty()) {
            error = link_nameless(at, made, at.last);
        } else {
            error = error_of(::renameat2(at.folder, made.name.c_str(), at.folder, at.last.c_str(), RENAME_NOREPLACE));
            if (error == EINVAL || error == ENOSYS) {  // a file system that cannot: a link, then the name goes
                error = error_of(::linkat(at.folder, made.name.c_str(), at.folder, at.last.c_str(), 0));
            } else if (error == 0) {
                made.name.clear();
            }
        }
        if (error == cannot_link) {
            drop(at, made);
            release_signals(before);
            continue;
        }
        const int closed = error_of(::close(made.fd));  // some failures are told only here
        made.fd = -1;
        if (error == 0 && closed != 0) {
            error = closed;
            new_file taken = made;
            taken.name = at.last;  // the name this run just made, and only while it is still so
            remove_name(at, taken);
        }
        drop(at, made);
        release_signals(before);
        if (error == EEXIST)
            return {list_end::name_moved, EAGAIN};  // the name was taken meanwhile
        return error != 0 ? failed(error) : sync_folder(at);
    }
    return failed(ENOENT);
}

}  // namespace tallyjoin
