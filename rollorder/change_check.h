// The change check: how the output pass tells that the log changed after the read pass took its
// keys, the whole rule in one place. A ranking is written only of lines that are still what the
// read pass saw, and the run fails with "changed" at the first that is not:
// - the line still stands where its key says: at its position, ending with its break where the
//   length in its key puts it; a line of `long_line` bytes or more is searched to its break and
//   must be as long as the low bits of its length say;
// - it still begins with a version prefix and holds both keys of its key, score and tiekey;
// - a mapped log is no shorter than when it was mapped, before the output pass and whenever a
//   page of it fails to read (a page lost from a file as long as ever is a read failure).
// Lines added at the end of the log are no change. A swap of two lines of the same score, tiekey
// and length is not seen, as no reader of a file rewritten under it would see it.
#pragma once

#include "key_array.h"
#include "ranking_end.h"
#include "read_pass.h"
#include "scanner.h"
#include "text_output.h"

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace rollorder {

// A line searched to its break, `length` bytes with it, is the long line its key says. Its low
// bits suffice: a line as short as its key says would have ended where the key put its break.
inline bool long_line_as_key_says(std::uint64_t length, const linekey& key)
{
    return length_in_key(length) == key.length;
}

// Whether a line read again for output is still the line the read pass saw: it has the version
// prefix and both keys of `key`.
inline bool still_the_line(std::string_view text, const linekey& key)
{
    if (!has_version_prefix(text))
        return false;
    scoreline::log_fields fields;
    if (!scoreline::take_plain_log(text, fields))  // nearly every line: inlined, and in registers
        scoreline::scan_log(text, fields);
    return fields.score == key.score && fields.tiekey == key.tiekey;
}

// Whether the mapped log on `fd` is still as long as the `size` it was mapped with, as the output
// pass begins: one that cannot tell is taken as changed.
inline bool still_as_long(int fd, std::uint64_t size)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= size;
}

// How a run ends whose mapping of `size` bytes failed to read a page: the log changed when it is
// shorter now; one as long failed to read.
inline ranking_end lost_page_end(int fd, std::uint64_t size)
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < size)
        return ranking_end::changed;
    return ranking_end::unreadable;
}

// Lines put into the output buffer and not yet checked. A line is checked there, before the buffer
// goes out, while it is still in the cache, rather than as it is read from the log: a check of
// bytes still coming from memory made the output pass wait on them, a third of its time at 20M
// lines.
class unchecked_lines {
public:
    explicit unchecked_lines(scoreline::text_output& out) : out_(out) {}

    // Puts a line whose check can wait; `changed` when the lines waiting fail theirs first.
    ranking_end put(std::string_view text, const linekey& key)
    {
        if (count_ == capacity || out_.buffer.size() - out_.used <= text.size()) {
            if (!check())
                return ranking_end::changed;
            if (!scoreline::flush(out_))
                return ranking_end::write_failed;
            if (out_.buffer.size() - out_.used <= text.size()) {  // longer than the buffer: checked now
                if (!still_the_line(text, key))
                    return ranking_end::changed;
                scoreline::put_line(out_, text);
                return ranking_end::done;
            }
        }
        lines_[count_++] = {static_cast<std::uint32_t>(out_.used), static_cast<std::uint32_t>(text.size()), key.score,
                            key.tiekey};
        scoreline::put_line(out_, text);
        return ranking_end::done;
    }

    // Each line waiting must still be the line its key was taken from.
    bool check()
    {
        for (std::size_t i = 0; i < count_; ++i)
            if (!still_the_line({out_.buffer.data() + lines_[i].offset, lines_[i].length},
                                linekey{lines_[i].score, lines_[i].tiekey, 0, 0}))
                return false;
        count_ = 0;
        return true;
    }

private:
    struct line {
        std::uint32_t offset;  // in the output buffer
        std::uint32_t length;  // without the break
        std::int32_t score;
        std::int32_t tiekey;
    };
    static constexpr std::size_t capacity = 4096;

    scoreline::text_output& out_;
    std::size_t count_ = 0;
    line lines_[capacity];
};

}  // namespace rollorder
