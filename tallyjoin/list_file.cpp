#include "list_file.h"

#include "file_attributes.h"
#include "list_ways.h"
#include "text_output.h"

#include <cerrno>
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

// One try at opening: false when the name changed meanwhile and the try must start over.
// `unnamed` is the file with no name left that the last try met, if any.
bool try_open(const char* name, list_file& file, struct stat& unnamed)
{
    const std::size_t length = std::char_traits<char>::length(name);
    // A FIFO output waits here for its reader, open to every signal: nothing is made yet.
    file.fd = above_standard_streams(::open(name, O_WRONLY | O_CLOEXEC));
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
        // A file with no name left is one that another run renamed a file over as this one
        // opened it, or the folder went, unless the name leads to it again: then it is a way to
        // it (through /proc, by a descriptor the caller holds).
        if (S_ISREG(file.old_info.st_mode) && file.old_info.st_nlink == 0 && !same_file(file.old_info, unnamed)) {
            unnamed = file.old_info;
            close_file(file);
            return false;
        }
        // A pipe, a device, or a file with no name left: written as it is.
        file.direct = !S_ISREG(file.old_info.st_mode) || file.old_info.st_nlink == 0;
        if (file.direct)
            return true;
    }
    if (const int error = resolve_list_name(name, file.name)) {
        file.error = error;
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
    if (error == ENOENT || !same_file(found, file.old_info))
        return false;
    // In place, the old list's head is read before it is written over, to put it back should a
    // later step fail: opened for reading and writing where the user may.
    const int both =
        above_standard_streams(::openat(file.name.folder, file.name.last.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (both < 0) {
        file.read_error = errno;
        return errno != ELOOP;  // a link now: the name changed
    }
    struct stat reopened;
    if (::fstat(both, &reopened) != 0 || !same_file(reopened, file.old_info)) {
        ::close(both);
        return false;
    }
    ::close(file.fd);
    file.fd = both;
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

list_file open_list(const char* name)
{
    list_file file;
    if (scoreline::names_closed_stream(name)) {
        file.error = EBADF;
        return file;
    }
    struct stat unnamed {};
    for (int turn = 0; turn < open_turns; ++turn) {
        discard_list(file);
        file = list_file{};
        if (try_open(name, file, unnamed))
            return file;
    }
    discard_list(file);
    file.error = EAGAIN;
    return file;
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
    if (file.fd < 0)
        return create_list(file, list);

    // One lock for every way, then the name must still lead to the locked file: a run that
    // replaced it meanwhile has had its turn.
    lock_whole(file.fd, waiting, patience_ms);
    struct stat found;
    int error = look_up(file.name, found);
    if (error == 0 && ::fstat(file.fd, &file.old_info) != 0)
        error = errno;
    // A file with no link left was renamed over since its look-up.
    if (error == ENOENT || (error == 0 && (!same_file(found, file.old_info) || file.old_info.st_nlink == 0))) {
        discard_list(file);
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
    close_list_name(file.name);
    return result;
}

void discard_list(list_file& file)
{
    close_file(file);
    close_list_name(file.name);
}

}  // namespace tallyjoin
