#include "line_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace scoreline {
namespace {

constexpr char end_marker = 0x1a;

}  // namespace

std::string_view without_end_marker(std::string_view file)
{
    if (!file.empty() && file.back() == end_marker)
        file.remove_suffix(1);
    return file;
}

line_input fd_input(int fd, std::size_t buffer_size)
{
    line_input in;
    in.fd = fd;
    if (!in.buffer.resize(buffer_size > 0 ? buffer_size : 1))
        in.error = ENOMEM;  // reported by the first read
    return in;
}

line_input text_input(std::string_view text)
{
    line_input in;
    text = without_end_marker(text);
    if (!in.buffer.resize(text.size())) {
        in.error = ENOMEM;
        return in;
    }
    std::memcpy(in.buffer.data(), text.data(), text.size());
    in.tail = text.size();
    in.drained = true;
    return in;
}

void end_at_last_break(line_input& in)
{
    // A file the system makes up tells a size of 0, and is read as it comes.
    struct stat info;
    if (in.error || in.buffer.size() == 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size == 0)
        return;
    const off_t start = ::lseek(in.fd, 0, SEEK_CUR);
    if (start < 0)
        return;
    in.left = start < info.st_size ? static_cast<std::uint64_t>(info.st_size - start) : 0;
    in.ends_at_last_break = true;
    in.last_break_unknown = true;
}

namespace {

struct byte_range {
    off_t from, to;
};

// The stretches of [from, to) that hold data, in order: a hole reads as zeros and so holds no
// line feed. Where the file system cannot tell, the whole range; the file offset moves.
std::vector<byte_range> data_in(int fd, off_t from, off_t to)
{
    std::vector<byte_range> data;
    for (off_t at = from; at < to;) {
        const off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0 && errno == ENXIO)
            break;
        if (start < 0) {
            data.push_back({at, to});
            break;
        }
        if (start >= to)
            break;
        const off_t stop = ::lseek(fd, start, SEEK_HOLE);
        data.push_back({start, stop < 0 || stop > to ? to : stop});
        at = data.back().to;
    }
    return data;
}

// Where in [start, start + left) the file's last line feed stands (-1: nowhere), searched
// backwards through the data in `scratch`; -2 when a read or a seek fails, with errno set. The
// file offset, `start`, is put back.
off_t last_break_after(int fd, off_t start, std::uint64_t left, byte_block& scratch)
{
    std::vector<byte_range> data;
    int error = 0;
    try {
        data = data_in(fd, start, start + static_cast<off_t>(left));
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (::lseek(fd, start, SEEK_SET) != start)
        return -2;
    if (error != 0) {
        errno = error;
        return -2;
    }
    for (auto range = data.rbegin(); range != data.rend(); ++range) {
        off_t end = range->to;
        while (end > range->from) {
            const auto size = static_cast<std::size_t>(std::min<off_t>(end - range->from, static_cast<off_t>(scratch.size())));
            const off_t from = end - static_cast<off_t>(size);
            std::size_t got = 0;
            while (got < size) {
                const ssize_t done = ::pread(fd, scratch.data() + got, size - got, from + static_cast<off_t>(got));
                if (done < 0 && errno == EINTR)
                    continue;
                if (done < 0)
                    return -2;
                if (done == 0)
                    break;
                got += static_cast<std::size_t>(done);
            }
            if (got < size) {  // the file shrank meanwhile: search what is left
                end = from + static_cast<off_t>(got);
                continue;
            }
            if (const void* line_feed = ::memrchr(scratch.data(), '\n', size))
                return from + (static_cast<const char*>(line_feed) - scratch.data());
            end = from;
        }
    }
    return -1;
}

// Limits the reading to the last line break, once a line outgrows the buffer: only a line that
// long can be the last one without its break, and a search made before would read all of a
// tail that the reading may never come to. False when the search fails.
bool find_last_break(line_input& in)
{
    in.last_break_unknown = false;
    byte_block scratch;
    if (!scratch.resize(64 * 1024)) {
        in.error = ENOMEM;
        return false;
    }
    const off_t start = ::lseek(in.fd, 0, SEEK_CUR);
    const off_t last_break = start < 0 ? -2 : last_break_after(in.fd, start, in.left, scratch);
    if (last_break == -2) {
        in.error = errno;
        return false;
    }
    in.left = last_break < 0 ? 0 : static_cast<std::uint64_t>(last_break + 1 - start);
    return true;
}

// Reads more of the file into the buffer after what it holds, making room first (a line longer
// than the memory left cannot be read whole: a failed read); sets `drained` at the end.
void fill(line_input& in)
{
    char* base = in.buffer.data();
    if (in.head > 0) {
        std::memmove(base, base + in.head, in.tail - in.head);
        in.tail -= in.head;
        in.buffer_position += static_cast<std::int64_t>(in.head);
        in.head = 0;
    }
    if (in.tail == in.buffer.size() && in.last_break_unknown && !find_last_break(in))
        return;
    if (in.tail == in.buffer.size() && in.left > 0) {
        if (in.buffer.size() > SIZE_MAX / 2 || !in.buffer.resize(in.buffer.size() * 2)) {
            in.error = ENOMEM;
            return;
        }
        base = in.buffer.data();
    }
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(in.buffer.size() - in.tail, in.left));
    ssize_t got = room ? ::read(in.fd, base + in.tail, room) : 0;
    if (got < 0) {
        if (errno != EINTR)
            in.error = errno;
        return;
    }
    in.left -= static_cast<std::uint64_t>(got);
    if (got == 0 && in.ends_at_last_break) {
        // What follows the last line break held (a tail shorter than the buffer, or one the
        // search found no break in) is no line.
        in.drained = true;
        const auto* line_feed = static_cast<const char*>(::memrchr(base + in.head, '\n', in.tail - in.head));
        in.tail = line_feed ? static_cast<std::size_t>(line_feed - base) + 1 : in.head;
        in.searched = std::min(in.searched, in.tail - in.head);
        return;
    }
    if (got == 0) {
        in.drained = true;
        // The bytes held always include the file's last byte unless it was a line feed.
        if (in.tail > in.head && base[in.tail - 1] == end_marker) {
            --in.tail;
            if (in.searched > in.tail - in.head)
                in.searched = in.tail - in.head;
        }
    }
    in.tail += static_cast<std::size_t>(got);
}

}  // namespace

bool peek(line_input& in, std::size_t count, std::string_view& start)
{
    while (!in.error && !in.drained && in.tail - in.head < count)
        fill(in);
    if (in.error)
        return false;
    start = {in.buffer.data() + in.head, std::min(count, in.tail - in.head)};
    return true;
}

read_status read_line(line_input& in, std::string_view& text, std::size_t keep_at_most)
{
    for (;;) {
        if (in.error)
            return read_status::error;
        char* base = in.buffer.data();
        std::size_t left = in.tail - in.head - in.searched;
        const char* line_feed =
            left ? static_cast<const char*>(std::memchr(base + in.head + in.searched, '\n', left)) : nullptr;
        if (line_feed) {
            text = line_text(base + in.head, line_feed);
            in.head = static_cast<std::size_t>(line_feed - base) + 1;
            in.searched = 0;
            return read_status::line;
        }
        in.searched = in.tail - in.head;
        if (in.drained) {
            if (in.head == in.tail)
                return read_status::end;
            text = {base + in.head, in.tail - in.head};
            in.head = in.tail;
            in.searched = 0;
            return read_status::unterminated;
        }
        if (in.tail - in.head >= keep_at_most) {
            text = {base + in.head, in.tail - in.head};
            return read_status::partial;
        }
        fill(in);
    }
}

read_status pass_line(line_input& in, std::string_view& piece)
{
    for (;;) {
        if (in.error)
            return read_status::error;
        if (in.head == in.tail) {
            if (in.drained)
                return read_status::unterminated;
            fill(in);
            continue;
        }
        char* base = in.buffer.data();
        const std::size_t left = in.tail - in.head - in.searched;
        const auto* line_feed = static_cast<const char*>(std::memchr(base + in.head + in.searched, '\n', left));
        const std::size_t stop = line_feed ? static_cast<std::size_t>(line_feed - base) + 1 : in.tail;
        piece = {base + in.head, stop - in.head};
        in.head = stop;
        in.searched = 0;
        if (line_feed)
            return read_status::line;
        if (in.drained)
            return read_status::unterminated;
        return read_status::partial;
    }
}

}  // namespace scoreline
