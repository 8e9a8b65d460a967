#include "text_output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace scoreline {
namespace {

int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return 0;
}

void deliver(text_output& out, const char* data, std::size_t size)
{
    if (out.error || size == 0)
        return;
    if (out.sink) {
        try {
            out.sink->append(data, size);
        } catch (const std::bad_alloc&) {
            out.error = ENOMEM;
        }
    } else
        out.error = write_all(out.fd, data, size);
}

}  // namespace

text_output fd_output(int fd, std::size_t buffer_size)
{
    text_output out;
    out.fd = fd;
    // Without a buffer each piece of text is written as it comes: slower, nothing lost.
    (void)out.buffer.resize(buffer_size);
    return out;
}

text_output memory_output(std::string& sink, std::size_t buffer_size)
{
    text_output out;
    out.sink = &sink;
    (void)out.buffer.resize(buffer_size);
    return out;
}

void put_slow(text_output& out, std::string_view text)
{
    if (out.error || text.empty())
        return;
    if (text.size() > out.buffer.size() - out.used) {
        deliver(out, out.buffer.data(), out.used);
        out.used = 0;
        if (text.size() >= out.buffer.size()) {
            deliver(out, text.data(), text.size());
            return;
        }
    }
    std::memcpy(out.buffer.data() + out.used, text.data(), text.size());
    out.used += text.size();
}

bool flush(text_output& out)
{
    deliver(out, out.buffer.data(), out.used);
    out.used = 0;
    return out.error == 0;
}

bool close_output(text_output& out)
{
    const bool flushed = flush(out);
    if (out.sink)
        return flushed;
    const bool closed = ::close(out.fd) == 0;
    out.fd = -1;
    return flushed && closed;
}

void write_error(std::string_view message)
{
    write_all(STDERR_FILENO, message.data(), message.size());
}

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool needs_quoting(std::string_view name)
{
    for (char c : name)
        if (is_control(static_cast<unsigned char>(c)))
            return true;
    return false;
}

}  // namespace

std::string shown_name(std::string_view name)
{
    if (!needs_quoting(name))
        return std::string(name);
    std::string out = "'";
    bool quoted = true;  // within '...'
    bool escaped = false;  // within $'...'
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_control(c)) {
            if (quoted)
                out += '\'';
            if (!escaped)
                out += "$'";
            quoted = false;
            escaped = true;
            static const char* const named = "abtnvfr";
            if (c >= 7 && c <= 13) {
                out += '\\';
                out += named[c - 7];
            } else {
                out += '\\';
                out += static_cast<char>('0' + (c >> 6));
                out += static_cast<char>('0' + ((c >> 3) & 7));
                out += static_cast<char>('0' + (c & 7));
            }
            continue;
        }
        if (escaped)
            out += '\'';
        if (!quoted)
            out += '\'';
        escaped = false;
        quoted = true;
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    out += '\'';
    return out;
}

void write_error(shown name)
{
    if (!needs_quoting(name.name))
        write_error(name.name);
    else
        write_error(shown_name(name.name));
}

}  // namespace scoreline
