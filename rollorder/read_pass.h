// The read pass: a linekey for each line that begins with the version prefix, in file order.
#pragma once

#include "key_array.h"
#include "line_input.h"
#include "ranking_end.h"
#include "scanner.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rollorder {

// The versions whose lines are ranked, by a line's first four bytes: one row a version. The read
// pass stops at the first line that begins with none of them; the help and the man page name them.
constexpr std::string_view version_prefixes[] = {"3.3.", "3.4."};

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

// The key of a line that has the version prefix, standing at `position` with `length` bytes
// including its break. A key the scan does not reach is 0.
linekey key_of(std::string_view text, std::uint64_t position, std::uint64_t length);

// The read pass over a whole file's content from `offset`: stops at its end, at a last line
// without a line break, or at the first line without the version prefix (done); or when the key
// array cannot grow.
ranking_end read_keys(std::string_view content, key_array& array, std::size_t offset = 0);

// Where the lines a read pass through a buffer takes are found again: in the log itself, each at
// its own position. A sink is given each line's bytes as they stand in the input, its break
// included, in one or more pieces, then asked where the line is to be found.
struct lines_in_log {
    void take(std::string_view) {}
    std::uint64_t place(std::uint64_t start) { return start; }
};

inline ranking_end read_failure(const scoreline::line_input& in)
{
    return in.error == ENOMEM ? ranking_end::out_of_memory : ranking_end::unreadable;
}

// The same read pass through a buffer. A line is held only as far as its key needs: a longer
// one, such as a last line that runs into a tail of junk, passes to the sink piece by piece, so
// that a line never read whole costs no memory.
template <class Sink>
ranking_end read_keys(scoreline::line_input& in, key_array& array, Sink& sink)
{
    using scoreline::read_status;
    for (;;) {
        linekey* key = next_key(array);
        if (!key)
            return ranking_end::keys_full;
        // A stop line is known by its first bytes: the rest of it, however long, is never read.
        std::string_view text;
        if (!scoreline::peek(in, 4, text))
            return read_failure(in);
        if (!has_version_prefix(text))
            return ranking_end::done;
        const auto start = static_cast<std::uint64_t>(scoreline::next_position(in));
        std::size_t keep_at_most = in.buffer.size();
        read_status status;
        while ((status = scoreline::read_line(in, text, keep_at_most)) == read_status::partial &&
               !scoreline::log_key_decided(text) && keep_at_most <= SIZE_MAX / 2)
            keep_at_most *= 2;
        // Made whole, never field by field in the array: a new page of it then takes one fault,
        // not a read and a write.
        linekey made{};
        if (status == read_status::line) {
            made = key_of(text, 0, 0);
            sink.take({text.data(), static_cast<std::size_t>(scoreline::next_position(in) - static_cast<std::int64_t>(start))});
        } else if (status == read_status::partial) {
            made = key_of(text, 0, 0);
            std::string_view piece;
            while ((status = scoreline::pass_line(in, piece)) == read_status::partial)
                sink.take(piece);
            if (status == read_status::line)
                sink.take(piece);
        }
        switch (status) {
        case read_status::line:
            break;
        case read_status::error:
            return read_failure(in);
        default:  // a last line without its break is never ranked
            return ranking_end::done;
        }
        const std::uint64_t length = static_cast<std::uint64_t>(scoreline::next_position(in)) - start;
        const std::uint64_t position = sink.place(start);
        // Lines start so far in only after more of them, or a longer one, than memory holds.
        if (position >= position_limit)
            return ranking_end::keys_full;
        made.position = position;
        made.length = length_in_key(length);
        *key = made;
        ++array.count;
    }
}

}  // namespace rollorder
