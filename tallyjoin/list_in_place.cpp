// The in-place way: what could fail for want of space is written where the old list is not,
// first, and made sure of before the old list is touched; every failure after that puts the old
// list back. No signal may end it in between.
#include "held_signals.h"
#include "list_ways.h"
#include "positioned_io.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

int error_of(int status) { return status == 0 ? 0 : errno; }

}  // namespace

int write_in_place(int fd, std::string_view list)
{
    const sigset_t before = hold_signals();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;  // nothing is touched without the old list's size
        release_signals(before);
        return error;
    }
    const auto old_size = static_cast<std::size_t>(info.st_size);
    std::string old_head;
    int error = 0;
    try {
        old_head.resize(std::min(list.size(), old_size));
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error == 0)
        error = read_all_at(fd, old_head, 0);
    const std::string_view head = list.substr(0, old_head.size());
    bool head_written = false;
    // Only a tail this run wrote is cut off again: cut to the size first seen, a file that
    // another program has cut shorter meanwhile would be made longer, with NUL bytes.
    bool tail_written = false;
    if (error == 0 && list.size() > old_size) {
        tail_written = true;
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
    if (error != 0 && tail_written)
        (void)!::ftruncate(fd, static_cast<off_t>(old_size));
    if (error != 0)
        (void)::fdatasync(fd);
    release_signals(before);
    return error;
}

}  // namespace tallyjoin
