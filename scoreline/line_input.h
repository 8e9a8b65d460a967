// Line input with the text-stream rules of the score files: a CR right before LF is dropped (a
// lone CR is an ordinary character), a 0x1A that is the very last byte of a file is ignored, and a
// final line without its line break is reported apart, since neither tool uses it.
#pragma once

#include "byte_block.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace scoreline {

enum class read_status {
    line,          // a whole line; the text excludes its line break
    unterminated,  // the last line of the input, without a line break
    end,           // nothing more to read
    error,         // the read failed, or a line outgrew the memory; errno is kept in the input
    partial,       // a line longer than was asked to be held: its first bytes, not yet taken
};

// The content of a whole file as lines are read from it: without a 0x1A that is its last byte.
std::string_view without_end_marker(std::string_view file);

// A line's text without its line break; a CR counts as part of the break only right before LF.
inline std::string_view line_text(const char* start, const char* line_feed)
{
    const char* stop = line_feed;
    if (stop != start && stop[-1] == '\r')
        --stop;
    return {start, static_cast<std::size_t>(stop - start)};
}

// Takes the line that starts at `offset` in `content` (a whole file, end marker removed) and
// moves `offset` past it.
inline read_status split_line(std::string_view content, std::size_t& offset, std::string_view& text)
{
    if (offset >= content.size())
        return read_status::end;
    const char* start = content.data() + offset;
    const std::size_t left = content.size() - offset;
    const auto* line_feed = static_cast<const char*>(std::memchr(start, '\n', left));
    if (!line_feed) {
        text = {start, left};
        offset = content.size();
        return read_status::unterminated;
    }
    text = line_text(start, line_feed);
    offset += static_cast<std::size_t>(line_feed - start) + 1;
    return read_status::line;
}

// A reader of a file descriptor through a buffer, or of some text held in memory.
struct line_input {
    int fd = -1;
    byte_block buffer;
    std::size_t head = 0;      // start of the unread bytes
    std::size_t tail = 0;      // end of the bytes held
    std::size_t searched = 0;  // bytes from head already known to hold no line feed
    std::int64_t buffer_position = 0;  // where in the file the buffer's first byte stands
    bool drained = false;      // the descriptor has nothing more
    std::uint64_t left = UINT64_MAX;  // bytes that may still be read: the file's size at the start
    bool ends_at_last_break = false;  // bytes after the last line break are never given
    bool last_break_unknown = false;  // `left` is yet to be cut to the last line break
    int error = 0;
};

// A buffer that cannot be had is a read error at the first read.
line_input fd_input(int fd, std::size_t buffer_size = 64 * 1024);
line_input text_input(std::string_view text);

// Limits a reader of a regular file to the file as it stands now, up to its last line break: a
// last line without its break, which neither tool uses, is then never given, nor held or grown
// into past the buffer, whatever its size (a NUL tail of preallocation or a power loss). The
// break is looked for only when a line outgrows the buffer, from the end backwards and past the
// holes, so that a reading that stops before the tail reads none of it; a failed search is a
// failed read. Other inputs, and files that tell a size of 0 (the system's own), are left as
// they are: there a line is held whole until its break or the end.
void end_at_last_break(line_input& in);

// Where in the file the next line starts.
inline std::int64_t next_position(const line_input& in)
{
    return in.buffer_position + static_cast<std::int64_t>(in.head);
}

// The first `count` bytes of the next line, or fewer where the input ends first, without reading
// the rest of the line; false when the read fails. `start` stays valid until the next call.
bool peek(line_input& in, std::size_t count, std::string_view& start);

// Reads the next line. `text` stays valid until the next call. A line with no line feed in its
// first `keep_at_most` bytes is not read whole: it is `partial`, `text` holds at least
// `keep_at_most` of its first bytes, and a later call reads on where this one stopped.
read_status read_line(line_input& in, std::string_view& text, std::size_t keep_at_most = SIZE_MAX);

// Takes the next line, or the rest of a `partial` one, without holding it: each call gives the
// next piece of its bytes as they stand in the file, its break included. `partial` while more
// follows, `line` with the last piece, `unterminated` when the input ends first (the pieces
// given were a last line without its break), or `error`.
read_status pass_line(line_input& in, std::string_view& piece);

}  // namespace scoreline
