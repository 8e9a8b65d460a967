/*
 * Each loop keeps its own offset and leaves the descriptor's file position alone; a call that
 * fails midway leaves the part before it written or filled.
 */
#include "positioned_io.h"

#include <cerrno>
#include <unistd.h>

namespace tallyjoin {

int write_all_at(int fd, std::string_view bytes, off_t at)
{
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        // A write of 10 bytes at 100 that takes only 4 goes on with the other 6 at 104.
        bytes.remove_prefix(static_cast<std::size_t>(done));
        at += done;
    }
    return 0;
}

int read_all_at(int fd, std::string& bytes, off_t at)
{
    // The size `bytes` comes with is the length to read: an empty string gives 0 without a read.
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

}  // namespace tallyjoin
