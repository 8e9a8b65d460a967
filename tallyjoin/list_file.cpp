#include "list_file.h"

#include "file_attributes.h"
#include "list_ways.h"
#include "text_output.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

bool same_file(const struct stat& first, const struct stat& second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Runs that find the name changing under them open it again; past this many, it never settles.
constexpr int open_turns = 100;

void close_file(list_file& file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
}

// Where a try at opening starts: the name as given, from the working folder, or after the name
// changed under the run, the final target's name in the folder the run holds, so that a folder
// moved or replaced meanwhile never receives the list.
struct start_point {
    int folder = AT_FDCWD;
    std::string name;
};

// Whether another descriptor of this process is open on the file `info` tells: a name that leads
// to a file with no name left is a way to it only so (/proc/self/fd/N, by a descriptor the caller
// handed the run).
bool held_by_own_descriptor(const struct stat& info, int opened)
{
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    const int listing = ::dirfd(descriptors);
    bool held = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        const int fd = std::atoi(entry->d_name);
        struct stat other;
        if (entry->d_name[0] != '.' && fd != opened && fd != listing && ::fstat(fd, &other) == 0 &&
            same_file(other, info))
            held = true;
    }
    ::closedir(descriptors);
    return held;
}

// One try at opening: false when the name changed meanwhile and the try must start over.
bool try_open(const start_point& start, list_file& file)
{
    const char* const name = start.name.c_str();
    const std::size_t length = start.name.size();
    // A FIFO output waits here for its reader, open to every signal: nothing is made yet.
    file.fd = above_standard_streams(::openat(start.folder, name, O_WRONLY | O_CLOEXEC));
    if (file.fd < 0 && (errno != ENOENT || length == 0 || name[length - 1] == '/')) {
        file.error = errno;  // no name, or a folder's (it ends in a slash): never the list's
        return true;
    }
    if (file.fd >= 0) {
        if (::fstat(file.fd, &file.old_info) != 0) {
            file.error = errno;
            close_file(file);
            return true;
        }
        file.identity = scoreline::identity_of(file.fd);
        // A pipe or a device is written as it is; so is a file with no name left that the run
        // reached by a descriptor of its own.
        file.direct = !S_ISREG(file.old_info.st_mode) ||
                      (file.old_info.st_nlink == 0 && held_by_own_descriptor(file.old_info, file.fd));
        if (file.direct)
            return true;
    }
    const int base = start.folder == AT_FDCWD ? AT_FDCWD : ::fcntl(start.folder, F_DUPFD_CLOEXEC, 0);
    if (const int error = base == -1 ? errno : resolve_list_name(name, file.name, base)) {
        // A file with no name left whose folder went with it: the name leads nowhere now.
        file.error = error;
        file.vanished = error == ENOENT && unnamed_now(file.fd);
        close_file(file);
        return true;
    }
    struct stat found;
    const int error = look_up(file.name, found);
    if (error != 0 && error != ENOENT) {
        file.error = error;
        discard_list(file);
        return true;
    }
    if (file.fd < 0)
        return error == ENOENT;  // else a file came meanwhile: it is opened as any other
    if (error == ENOENT && unnamed_now(file.fd)) {
        // Opened as its name or its folder was removed: nothing is left to write the list into.
        file.error = ENOENT;
        file.vanished = true;
        discard_list(file);
        return true;
    }
    if (error == ENOENT || !same_file(found, file.old_info))
        return false;
    // In place, the old list's head is read before it is written over, to put it back should a
    // later step fail: opened for reading and writing where the user may, else for writing only,
    // once the first descriptor is closed, so that no more are open than the way needs.
    close_file(file);
    int reopened = above_standard_streams(
        ::openat(file.name.folder, file.name.last.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (reopened < 0 && (errno == EACCES || errno == EPERM)) {
        file.read_error = errno;
        reopened = above_standard_streams(
            ::openat(file.name.folder, file.name.last.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (reopened < 0) {
        if (errno == ELOOP || errno == ENOENT)
            return false;  // a link now, or gone: the name changed
        file.error = errno;
        discard_list(file);
        return true;
    }
    struct stat info;
    if (::fstat(reopened, &info) != 0 || !same_file(info, file.old_info)) {
        ::close(reopened);
        return false;
    }
    file.fd = reopened;
    return true;
}

int error_of(int status) { return status == 0 ? 0 : errno; }

// The lock every run takes on the file it writes, its wait open to every signal. A file system
// without locks is written all the same.
void lock_whole(int fd, const std::function<void()>& waiting, long patience_ms)
{
    if (!scoreline::lock_within(fd, LOCK_EX, patience_ms)) {
        waiting();
        scoreline::lock(fd, LOCK_EX);
    }
}

}  // namespace

namespace {

// Tries until the name settles: from `start`, then from the final target's folder.
list_file open_from(start_point start)
{
    list_file file;
    for (int turn = 0; turn < open_turns; ++turn) {
        if (turn > 0 && file.name.folder >= 0) {
            if (start.folder != AT_FDCWD)
                ::close(start.folder);
            start = {file.name.folder, file.name.last};
            file.name.folder = -1;  // the start holds it now
        }
        discard_list(file);
        file = list_file{};
        if (try_open(start, file))
            break;
        if (turn + 1 == open_turns) {
            discard_list(file);
            file.error = EAGAIN;
        }
    }
    if (start.folder != AT_FDCWD)
        ::close(start.folder);
    return file;
}

// A step that failed in a folder removed under the run, or that found no such file there (the
// name the run made was removed): the list has nowhere to go.
list_result held_folder_gone(list_result result, int folder)
{
    if (result.end == list_end::failed && (result.error == ENOENT || unnamed_now(folder)))
        result.end = list_end::vanished;
    return result;
}

}  // namespace

list_file open_list(const char* name)
{
    if (scoreline::names_closed_stream(name)) {
        list_file file;
        file.error = EBADF;
        return file;
    }
    return open_from({AT_FDCWD, name});
}

list_file open_list_again(list_file& file)
{
    close_file(file);
    const start_point start{file.name.folder, file.name.last};
    file.name.folder = -1;
    return open_from(start);
}

list_result write_list(list_file& file, std::string_view list, const std::function<void()>& waiting,
                       long patience_ms)
{
    if (file.direct) {
        // A file with no name left takes the lock all the same: runs on it take turns.
        if (S_ISREG(file.old_info.st_mode))
            lock_whole(file.fd, waiting, patience_ms);
        int error = scoreline::write_all(file.fd, list);
        if (error == 0 && S_ISREG(file.old_info.st_mode))
            error = error_of(::ftruncate(file.fd, static_cast<off_t>(list.size())));
        // Some failures are told only by the close of what was written.
        const int closed = error_of(::close(file.fd));
        file.fd = -1;
        return {error == 0 && closed == 0 ? list_end::written : list_end::failed, error != 0 ? error : closed};
    }
    if (file.fd < 0) {
        const list_result result = held_folder_gone(create_list(file, list), file.name.folder);
        if (result.end != list_end::name_moved)
            close_list_name(file.name);  // else the name is opened again in this folder
        return result;
    }

    // One lock for every way, then the name must still lead to the locked file: a run that
    // replaced it meanwhile has had its turn.
    lock_whole(file.fd, waiting, patience_ms);
    // The file first, then its name: a name given to another file after the file was looked at
    // is seen.
    struct stat found;
    int error = ::fstat(file.fd, &file.old_info) == 0 ? 0 : errno;
    if (error == 0)
        error = look_up(file.name, found);
    // Another file has the name now (one renamed over the locked file, which then has no link
    // left), or none does: the name is opened again in the folder held. A locked file that has
    // lost its last link to a removal leaves nothing to write the list into.
    if (error == ENOENT && file.old_info.st_nlink == 0) {
        discard_list(file);
        return {list_end::vanished, ENOENT};
    }
    if (error == ENOENT || (error == 0 && !same_file(found, file.old_info))) {
        close_file(file);
        return {list_end::name_moved, EAGAIN};
    }
    list_result result{list_end::failed, error};
    bool in_place = file.old_info.st_nlink != 1 || folder_refuses_rename(file.name.folder);
    if (error == 0 && !in_place)
        result = replace_by_rename(file, list, in_place);
    if (error == 0 && in_place) {
        if (file.read_error != 0)
            result = {list_end::old_list_unreadable, file.read_error};
        else if (const int failed = write_in_place(file.fd, list))
            result = {list_end::failed, failed};
        else
            result = {};
    }
    // Some failures are told only by the close of what was written; the lock goes with it.
    const int closed = error_of(::close(file.fd));
    file.fd = -1;
    if (in_place && result.end == list_end::written && closed != 0)
        result = {list_end::failed, closed};
    result = held_folder_gone(result, file.name.folder);
    close_list_name(file.name);
    return result;
}

void discard_list(list_file& file)
{
    close_file(file);
    close_list_name(file.name);
}

}  // namespace tallyjoin
