#include "line_input.h"

#include <cerrno>
#include <cstring>
#include <new>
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
    try {
        in.buffer.resize(buffer_size > 0 ? buffer_size : 1);
    } catch (const std::bad_alloc&) {
        in.error = ENOMEM;  // reported by the first read
    }
    return in;
}

line_input text_input(std::string_view text)
{
    line_input in;
    text = without_end_marker(text);
    in.buffer.assign(text.begin(), text.end());
    in.tail = in.buffer.size();
    in.drained = true;
    return in;
}

read_status read_line(line_input& in, std::string_view& text)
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
        if (in.head > 0) {
            std::memmove(base, base + in.head, in.tail - in.head);
            in.tail -= in.head;
            in.buffer_position += static_cast<std::int64_t>(in.head);
            in.head = 0;
        }
        if (in.tail == in.buffer.size()) {
            // A line longer than the memory left cannot be read whole: a failed read.
            try {
                in.buffer.resize(in.buffer.size() * 2);
            } catch (const std::bad_alloc&) {
                in.error = ENOMEM;
                continue;
            }
            base = in.buffer.data();
        }
        ssize_t got = ::read(in.fd, base + in.tail, in.buffer.size() - in.tail);
        if (got < 0) {
            if (errno != EINTR)
                in.error = errno;
            continue;
        }
        if (got == 0) {
            in.drained = true;
            // The bytes held always include the file's last byte unless it was a line feed.
            if (in.tail > in.head && base[in.tail - 1] == end_marker) {
                --in.tail;
                --in.searched;
            }
        }
        in.tail += static_cast<std::size_t>(got);
    }
}

}  // namespace scoreline
