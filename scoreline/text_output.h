// Buffered output that never loses a failure: the first failed write is kept, later writes are
// dropped, and the owner turns the failure into a message and an exit code.
#pragma once

#include "byte_block.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace scoreline {

struct output_writer;

struct text_output {
    int fd = -1;
    std::string* sink = nullptr;  // in-memory destination instead of a descriptor
    byte_block buffer;
    std::size_t used = 0;
    int error = 0;  // errno of the first failure, 0 while all went well
    output_writer* writer = nullptr;  // the second thread of write_beside, if any
};

// Without memory for the buffer the output is written unbuffered.
text_output fd_output(int fd, std::size_t buffer_size = 64 * 1024);
// Text kept in `sink`; through a buffer of `buffer_size` bytes, if any, that the owner flushes.
text_output memory_output(std::string& sink, std::size_t buffer_size = 0);

void put_slow(text_output& out, std::string_view text);
// Buffers `text`; a failed write is kept and later text dropped.
inline void put(text_output& out, std::string_view text)
{
    if (!text.empty() && text.size() <= out.buffer.size() - out.used && !out.error) {
        std::memcpy(out.buffer.data() + out.used, text.data(), text.size());
        out.used += text.size();
        return;
    }
    put_slow(out, text);
}
// Writes a line's text with a bare line feed. The text must stand in memory before its own line
// break, as a line read from a file does: a line that ends in a bare line feed goes out in one
// piece with it.
inline void put_line(text_output& out, std::string_view text)
{
    if (text.data()[text.size()] == '\n') {
        put(out, {text.data(), text.size() + 1});
    } else {
        put(out, text);
        put(out, "\n");
    }
}

// Writes what is buffered; false once any write has failed. With a second thread, hands the buffer
// to it, and a failure of its write shows at a later flush or at the close.
bool flush(text_output& out);

// Hands each filled buffer of `out` (a descriptor's) to a second thread that only writes it, while
// the caller fills the other of two buffers: the copy of the bytes into the kernel, a page cache's
// or a pipe's, then waits on nothing the caller does. Opt-in, for a tool that gains by it
// (rollorder); the thread takes no asynchronous signal, which go to the caller's thread as before.
// False where the thread or its buffer cannot be had: the output is then written as before.
bool write_beside(text_output& out);

// Waits until every buffer handed to the second thread is written, and ends the thread; a failure
// of its writes is then in `out.error`. Any end of a run must pass here before the process exits,
// so that what was handed on goes out whole, as a plain flush would have written it.
void finish_writes(text_output& out);

// Flushes the output and closes its descriptor: some failures are told only by the close (a full
// disk or quota on a network file system). False once any write, or the close, has failed.
bool close_output(text_output& out);

// Writes every byte, again where a write is interrupted or takes only part: 0, or the errno of
// the write that failed.
int write_all(int fd, std::string_view bytes);

// Writes a message to the error stream at once, unbuffered.
void write_error(std::string_view message);

// A name in a message, as a message shows it: as it is, or, when it holds a byte that could
// split the message, forge a line or rewrite the terminal, quoted as a shell quotes it
// ('a'$'\n''b'): a C0 control, DEL, a C1 control (as UTF-8, and as a lone byte, which forms no
// UTF-8 character), and any byte that forms no UTF-8 character are escaped. Valid UTF-8 text
// stays as it is; an empty name is shown as '', as a shell shows it.
struct message_name {
    std::string_view name;
};
std::string shown_name(std::string_view name);
void write_error(message_name name);  // the usual name costs no memory

// The system's reason for a failure, after a message's own text: ": " and what errno says.
struct reason {
    int error;
};
void write_error(reason why);

}  // namespace scoreline
