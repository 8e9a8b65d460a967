#include "line_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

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

bool end_at_last_break(line_input& in)
{
    // A file the system makes up tells a size of 0, and is read as it comes.
    struct stat info;
    if (in.error || in.buffer.size() == 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size == 0)
        return true;
    const off_t start = ::lseek(in.fd, 0, SEEK_CUR);
    if (start < 0)
        return true;
    // Searched backwards through the buffer, before it is used, so that no more is held.
    off_t end = info.st_size;
    while (end > start) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(end - start, static_cast<off_t>(in.buffer.size())));
        const off_t from = end - static_cast<off_t>(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t done = ::pread(in.fd, in.buffer.data() + got, size - got, from + static_cast<off_t>(got));
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0) {
                in.error = errno;
                return false;
            }
            if (done == 0)
                break;
            got += static_cast<std::size_t>(done);
        }
        if (got < size) {  // the file shrank meanwhile: search what is left
            end = from + static_cast<off_t>(got);
            continue;
        }
        if (const void* line_feed = ::memrchr(in.buffer.data(), '\n', size)) {
            end = from + (static_cast<const char*>(line_feed) - in.buffer.data()) + 1;
            break;
        }
        end = from;
    }
    in.left = static_cast<std::uint64_t>(end - start);
    return true;
}

namespace {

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
    if (in.tail == in.buffer.size()) {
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
