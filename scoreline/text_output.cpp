#include "text_output.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace scoreline {

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return 0;
}

// The second thread of write_beside: it writes `spare` while the caller fills its own buffer.
struct output_writer {
    std::mutex lock;
    std::condition_variable wake;
    int fd;
    byte_block spare;
    std::size_t pending = 0;  // bytes of `spare` to write while `busy`
    bool busy = false;
    bool stop = false;
    int error = 0;  // of the first failed write; every buffer after it is dropped
    pthread_t thread;

    void run()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [this] { return busy || stop; });
            if (!busy)
                return;
            held.unlock();
            const int failed = error ? 0 : write_all(fd, {spare.data(), pending});
            held.lock();
            if (failed && !error)
                error = failed;
            busy = false;
            wake.notify_all();
        }
    }
};

namespace {

// Waits until the second thread has written what it was handed, and takes its failure.
std::unique_lock<std::mutex> wait_idle(text_output& out)
{
    output_writer& writer = *out.writer;
    std::unique_lock<std::mutex> held(writer.lock);
    writer.wake.wait(held, [&writer] { return !writer.busy; });
    if (writer.error && !out.error)
        out.error = writer.error;
    return held;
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
    } else if (out.writer && data == out.buffer.data()) {
        std::unique_lock<std::mutex> held = wait_idle(out);
        if (out.error)
            return;
        std::swap(out.buffer, out.writer->spare);
        out.writer->pending = size;
        out.writer->busy = true;
        held.unlock();
        out.writer->wake.notify_all();
    } else {
        if (out.writer)
            wait_idle(out);  // what was handed on goes first
        if (!out.error)
            out.error = write_all(out.fd, {data, size});
    }
}

}  // namespace

bool write_beside(text_output& out)
{
    if (out.sink || out.writer || out.buffer.size() == 0)
        return false;
    auto* writer = new (std::nothrow) output_writer;
    if (!writer)
        return false;
    writer->fd = out.fd;
    if (!writer->spare.resize(out.buffer.size())) {
        delete writer;
        return false;
    }
    // Signals that the system raises for a write of the thread's own (a closed pipe, the file-size
    // limit) or for a fault of its own stay with it; every other goes to the caller's thread.
    sigset_t others, before;
    sigfillset(&others);
    for (int own : {SIGPIPE, SIGXFSZ, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&others, own);
    pthread_sigmask(SIG_BLOCK, &others, &before);
    // A small stack: the thread only calls write, and a tight memory limit (ulimit -v) should not
    // lose the 8 MiB of a default stack.
    pthread_attr_t attributes;
    int started = pthread_attr_init(&attributes);
    if (started == 0) {
        (void)pthread_attr_setstacksize(&attributes, 256 * 1024);
        started = pthread_create(
            &writer->thread, &attributes,
            [](void* self) -> void* {
                static_cast<output_writer*>(self)->run();
                return nullptr;
            },
            writer);
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) {
        delete writer;
        return false;
    }
    out.writer = writer;
    return true;
}

void finish_writes(text_output& out)
{
    if (!out.writer)
        return;
    {
        std::unique_lock<std::mutex> held = wait_idle(out);
        out.writer->stop = true;
    }
    out.writer->wake.notify_all();
    pthread_join(out.writer->thread, nullptr);
    delete out.writer;
    out.writer = nullptr;
}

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
    flush(out);
    finish_writes(out);
    const bool flushed = out.error == 0;
    if (out.sink)
        return flushed;
    const bool closed = ::close(out.fd) == 0;
    if (!closed && !out.error)
        out.error = errno;
    out.fd = -1;
    return flushed && closed;
}

void write_error(std::string_view message)
{
    write_all(STDERR_FILENO, message);
}

void write_error(reason why)
{
    write_error(": ");
    write_error(std::strerror(why.error));
}

namespace {

// The bytes of the character that starts at `at`, 0 when they form none in UTF-8 (a stray
// continuation byte, a sequence cut short, too long a form, a surrogate, past U+10FFFF).
std::size_t character_length(std::string_view name, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80)
        return 1;
    std::size_t length;
    char32_t code;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2, code = first & 0x1f;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3, code = first & 0x0f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4, code = first & 0x07;
    } else {
        return 0;
    }
    if (name.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    const bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    if (!shortest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return length;
}

// Whether the character of `length` bytes at `at` is one a terminal could act on: a C0 control,
// DEL, or a C1 control as UTF-8 (U+0080 to U+009F).
bool is_control(std::string_view name, std::size_t at, std::size_t length)
{
    const auto first = static_cast<unsigned char>(name[at]);
    if (length == 1)
        return first < 0x20 || first == 0x7f;
    return length == 2 && first == 0xc2 && static_cast<unsigned char>(name[at + 1]) < 0xa0;
}

// Whether the name holds a byte to escape, or is empty: an empty name shown as it is would
// leave no trace in the message.
bool needs_quoting(std::string_view name)
{
    if (name.empty())
        return true;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = character_length(name, at);
        if (length == 0 || is_control(name, at, length))
            return true;
        at += length;
    }
    return false;
}

}  // namespace

std::string shown_name(std::string_view name)
{
    if (!needs_quoting(name))
        return std::string(name);
    std::string out = "'";
    bool escaped = false;  // within $'...' rather than '...'
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = character_length(name, at);
        if (length == 0 || is_control(name, at, length)) {
            if (!escaped)
                out += "'$'";
            escaped = true;
            static const char* const named = "abtnvfr";
            const std::size_t escapes = std::max<std::size_t>(length, 1);
            for (std::size_t i = 0; i < escapes; ++i) {
                const auto c = static_cast<unsigned char>(name[at + i]);
                out += '\\';
                if (c >= 7 && c <= 13) {
                    out += named[c - 7];
                } else {
                    out += static_cast<char>('0' + (c >> 6));
                    out += static_cast<char>('0' + ((c >> 3) & 7));
                    out += static_cast<char>('0' + (c & 7));
                }
            }
            at += escapes;
            continue;
        }
        if (escaped)
            out += "''";
        escaped = false;
        for (std::size_t i = 0; i < length; ++i) {
            if (name[at + i] == '\'')
                out += "'\\''";
            else
                out += name[at + i];
        }
        at += length;
    }
    out += '\'';
    return out;
}

void write_error(message_name name)
{
    if (!needs_quoting(name.name))
        write_error(name.name);
    else
        write_error(shown_name(name.name));
}

}  // namespace scoreline
