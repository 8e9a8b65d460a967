// The read pass: a linekey for each line that begins with the version prefix, in file order.
#pragma once

#include "key_array.h"
#include "line_input.h"
#include "ranking_end.h"
#include "scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rollorder {

using scoreline::version_prefixes;

// Whether a line begins with one of the version prefixes. Only these bytes are looked at, so a
// line of any length is judged at once.
inline bool has_version_prefix(std::string_view text)
{
    if (text.size() < 4)
        return false;
    std::uint32_t first;
    std::memcpy(&first, text.data(), 4);
    for (std::string_view prefix : version_prefixes) {
        std::uint32_t wanted;
        std::memcpy(&wanted, prefix.data(), 4);
        if (first == wanted)
            return true;
    }
    return false;
}

// The versions as the help names them: "3.3 or 3.4".
std::string version_names();

// The keys of a line that has the version prefix, its place left empty. A key the scan does not
// reach is 0.
linekey key_of(std::string_view text);

// The read pass, one loop over a source of lines: a linekey for each line, in file order, up to
// the end of the log, a last line without its break, or the first line without a version prefix
// (each `done`); or until the key array cannot grow, a read fails, or a line outgrows the memory.
// A stop line is known by its first bytes: the rest of it, however long, is never read.
//
// A source gives `start` (the first four bytes of the next line; false when the read fails),
// `take` (the line's key made whole, its position where the output pass finds it again and its
// length with its break, or how the log ended instead) and `failure` (how a failed read ends).
template <class Lines>
ranking_end take_keys(Lines& lines, key_array& array)
{
    for (;;) {
        linekey* key = next_key(array);
        if (!key)
            return ranking_end::keys_full;
        std::string_view start;
        if (!lines.start(start))
            return lines.failure();
        if (!has_version_prefix(start))
            return ranking_end::done;
        // Made whole, never field by field in the array: a new page of it then takes one fault,
        // not a read and a write.
        linekey made{};
        std::uint64_t position = 0;
        std::uint64_t length = 0;
        switch (lines.take(made, position, length)) {
        case scoreline::read_status::line:
            break;
        case scoreline::read_status::error:
            return lines.failure();
        default:  // a last line without its break is never ranked
            return ranking_end::done;
        }
        // Lines start so far in only after more of them, or a longer one, than memory holds.
        if (position >= position_limit)
            return ranking_end::keys_full;
        made.position = position;
        made.length = length_in_key(length);
        *key = made;
        ++array.count;
    }
}

// The lines of a whole file's content (its end marker removed), from `offset`.
struct content_lines {
    std::string_view content;
    std::size_t offset = 0;
    bool start(std::string_view& bytes) const
    {
        bytes = content.substr(std::min(offset, content.size()), 4);
        return true;
    }
    scoreline::read_status take(linekey& made, std::uint64_t& position, std::uint64_t& length)
    {
        position = offset;
        std::string_view text;
        const scoreline::read_status status = scoreline::split_line(content, offset, text);
        if (status == scoreline::read_status::line) {
            length = offset - position;
            made = key_of(text);
        }
        return status;
    }
    ranking_end failure() const { return ranking_end::unreadable; }
};

// The read pass over a whole file's content from `offset`.
ranking_end read_keys(std::string_view content, key_array& array, std::size_t offset = 0);

// Where the lines a read pass through a buffer takes are found again: in the log itself, each at
// its own position. A sink is given each line's bytes as they stand in the input, its break
// included, in one or more pieces, then asked where the line is to be found.
struct lines_in_log {
    void take(std::string_view) {}
    std::uint64_t place(std::uint64_t start) { return start; }
};

// The lines of a log read through a buffer. A line is held only as far as its key needs: a
// longer one, such as a last line that runs into a tail of junk, passes to the sink piece by
// piece, so that a line never read whole costs no memory.
template <class Sink>
struct buffered_lines {
    scoreline::line_input& in;
    Sink& sink;
    bool start(std::string_view& bytes) { return scoreline::peek(in, 4, bytes); }
    scoreline::read_status take(linekey& made, std::uint64_t& position, std::uint64_t& length)
    {
        using scoreline::read_status;
        const auto first = static_cast<std::uint64_t>(scoreline::next_position(in));
        std::size_t keep_at_most = in.buffer.size();
        std::string_view text;
        read_status status;
        while ((status = scoreline::read_line(in, text, keep_at_most)) == read_status::partial &&
               !scoreline::log_key_decided(text) && keep_at_most <= SIZE_MAX / 2)
            keep_at_most *= 2;
        if (status == read_status::line) {
            made = key_of(text);
            const auto taken = static_cast<std::uint64_t>(scoreline::next_position(in)) - first;
            sink.take({text.data(), static_cast<std::size_t>(taken)});
        } else if (status == read_status::partial) {
            made = key_of(text);
            std::string_view piece;
            while ((status = scoreline::pass_line(in, piece)) == read_status::partial)
                sink.take(piece);
            if (status == read_status::line)
                sink.take(piece);
        }
        if (status == read_status::line) {
            length = static_cast<std::uint64_t>(scoreline::next_position(in)) - first;
            position = sink.place(first);
        }
        return status;
    }
    ranking_end failure() const { return in.error == ENOMEM ? ranking_end::out_of_memory : ranking_end::unreadable; }
};

// The read pass through a buffer, each line given to `sink`.
template <class Sink>
ranking_end read_keys(scoreline::line_input& in, key_array& array, Sink& sink)
{
    buffered_lines<Sink> lines{in, sink};
    return take_keys(lines, array);
}

}  // namespace rollorder
