// The output pass: each ranked line again from where its key says it stands, checked against its
// key and written as read. One loop for every way the log is held; each way gives it the lines.
#pragma once

#include "byte_block.h"
#include "key_array.h"
#include "ranking_end.h"
#include "text_output.h"

#include <string_view>

namespace rollorder {

struct change_watch;

// The ways a log is held give the output pass its lines: `line` gives the line of a key without
// its break, `changed` when it is no longer whole where it was.

// The lines of a log mapped whole: `content` is the file without its end marker.
struct mapped_lines {
    std::string_view content;
    // The lines are visited in no order the hardware can guess: each is asked for some lines
    // ahead of its turn.
    void fetch_ahead(const linekey& key) const;
    ranking_end line(const linekey& key, std::string_view& text) const;
};

// The lines of a log that could not be mapped, each read again at its position.
struct read_lines {
    int fd;
    scoreline::byte_block buffer;
    int error = 0;  // errno of a failed read
    void fetch_ahead(const linekey&) const {}
    ranking_end line(const linekey& key, std::string_view& text);
};

// Writes the lines of `keys` in their order: `changed` at the first line that is no longer whole
// where it was or no longer holds the keys the read pass took from it. Lines added at the end of
// the file are no change. Each line is checked in the output buffer, after it was put there and
// before it goes out: every line without a `watch`, and with one, only from the first sign that
// anything wrote the log (see change_check.h).
template <class Lines>
ranking_end write_ranked(Lines& lines, const linekey* keys, std::size_t count, scoreline::text_output& out,
                         change_watch* watch = nullptr);

extern template ranking_end write_ranked(mapped_lines&, const linekey*, std::size_t, scoreline::text_output&,
                                         change_watch*);
extern template ranking_end write_ranked(read_lines&, const linekey*, std::size_t, scoreline::text_output&,
                                         change_watch*);

// The mapped way over `content`.
inline ranking_end write_mapped(std::string_view content, const linekey* keys, std::size_t count,
                                scoreline::text_output& out, change_watch* watch = nullptr)
{
    mapped_lines lines{content};
    return write_ranked(lines, keys, count, out, watch);
}

}  // namespace rollorder
