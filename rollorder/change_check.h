// The change check: how the output pass tells that the log changed after the read pass took its
// keys, the whole rule in one place. A ranking is written only of lines that are still what the
// read pass saw, and the run fails with "changed" at the first that is not:
// - the line still stands where its key says: at its position, ending with its break where the
//   length in its key puts it; a line of `long_line` bytes or more is searched to its break and
//   must be as long as the low bits of its length say;
// - it still begins with a version prefix and holds both keys of its key, score and tiekey;
// - a mapped log is no shorter than when it was mapped, before the output pass and whenever a
//   page of it fails to read (a page lost from a file as long as ever is a read failure).
// The lines are checked only where the file system says the log may have changed (change_watch).
// Lines added at the end of the log are no change. A swap of two lines of the same score, tiekey
// and length is not seen, as no reader of a file rewritten under it would see it.
#pragma once

#include "key_array.h"
#include "ranking_end.h"
#include "read_pass.h"
#include "scanner.h"
#include "text_output.h"

#include <cstdint>
#include <cstring>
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

// What the file system tells of the log before the read pass, and whether it still tells the same
// as each output buffer goes out. Every write, truncate and fallocate call moves a file's change
// time once, as it begins and before its bytes land, and nothing but the clock sets it: a change
// time and size that stand prove that no call began to write the log since they were taken,
// provided that the change time was older than a write call takes to land its bytes. While they
// stand, the lines go out as they were read; from the first sign of a write on, every line still
// to go is checked by both keys, those in the buffer included.
struct change_watch {
    int fd = -1;
    struct stat start = {};
    bool per_line = true;  // every line is checked: the change time proves nothing, or it moved

    // One fstat: false while the log is as it was; from the first sign of a write on, checks per line.
    bool moved()
    {
        if (per_line)
            return true;
        struct stat now;
        per_line = ::fstat(fd, &now) != 0 || now.st_dev != start.st_dev || now.st_ino != start.st_ino ||
                   now.st_size != start.st_size || now.st_ctim.tv_sec != start.st_ctim.tv_sec ||
                   now.st_ctim.tv_nsec != start.st_ctim.tv_nsec;
        return per_line;
    }
};

// A change time as recent as this before the start proves nothing: a write call that set it may
// still be landing its bytes. One call can write at most 2 GiB on Linux, which took 0.84 s into the
// page cache here; 5 s leaves room for a slow disk's throttling, and covers the 2 s that the
// coarsest local file systems (FAT) date a change by.
constexpr int change_time_margin_seconds = 5;
constexpr std::int64_t change_time_margin_ns = std::int64_t{change_time_margin_seconds} * 1'000'000'000;

// Whether a file system's change times can be trusted to tell every write: not where another machine
// sets them or a cache may hold them (network, cluster and user-space file systems).
bool change_times_trusted(int fd);

// The watch of the log on `fd`, taken before its read pass: checking per line from the start where
// the change time is within `margin_ns` of now (or after it, a clock set back), or the file system's
// change times cannot be trusted. A copy the run made itself is watched with a margin of 0: every
// write into it has returned when it is taken.
change_watch watch_log(int fd, std::int64_t margin_ns);

// The output buffer's lines and the keys they were put by: the lines of keys `first_` up to the
// one being put stand in the buffer in order, each with a line feed after it. Each is checked in
// the buffer, just before the buffer goes out, while it is still in the cache, rather than as it
// is read from the log: a check of bytes still coming from memory made the output pass wait on
// them, a third of its time at 20M lines; and a check made only where the log may have changed.
// Without a watch, every line is checked: the plain reference the watched way must equal.
class checked_output {
public:
    checked_output(scoreline::text_output& out, const linekey* keys, change_watch* watch)
        : out_(out), keys_(keys), watch_(watch) {}

    // Puts the line of key `i`; `changed` when the lines waiting fail their check first.
    ranking_end put(std::string_view text, std::size_t i)
    {
        if (out_.buffer.size() - out_.used <= text.size()) {
            if (ranking_end end = send(i); end != ranking_end::done)
                return end;
            if (out_.buffer.size() - out_.used <= text.size()) {  // longer than the buffer: checked now
                if (checks_lines() && !still_the_line(text, keys_[i]))
                    return ranking_end::changed;
                scoreline::put_line(out_, text);
                first_ = i + 1;
                // A line feed written apart after the line must not be taken for a line of its own.
                return out_.used == 0 || scoreline::flush(out_) ? ranking_end::done : ranking_end::write_failed;
            }
        }
        scoreline::put_line(out_, text);
        return ranking_end::done;
    }

    // The lines of keys up to `end` are checked where they must be, and sent on.
    ranking_end send(std::size_t end)
    {
        if (ranking_end checked = check(end); checked != ranking_end::done)
            return checked;
        return scoreline::flush(out_) ? ranking_end::done : ranking_end::write_failed;
    }

    // The lines waiting, keys up to `end`, checked where they must be and left in the buffer.
    ranking_end check(std::size_t end)
    {
        if (checks_lines()) {
            const char* line = out_.buffer.data();
            for (std::size_t i = first_; i < end; ++i) {
                const auto* line_feed = static_cast<const char*>(
                    std::memchr(line, '\n', static_cast<std::size_t>(out_.buffer.data() + out_.used - line)));
                if (!line_feed || !still_the_line({line, static_cast<std::size_t>(line_feed - line)}, keys_[i]))
                    return ranking_end::changed;
                line = line_feed + 1;
            }
        }
        first_ = end;
        return ranking_end::done;
    }

private:
    bool checks_lines() { return !watch_ || watch_->moved(); }

    scoreline::text_output& out_;
    const linekey* keys_;
    change_watch* watch_;
    std::size_t first_ = 0;
};

}  // namespace rollorder
