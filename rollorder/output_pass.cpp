#include "output_pass.h"

#include "line_input.h"
#include "read_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace rollorder {
namespace {

// Lines are asked for this many ahead: the first 128 bytes and the line's last byte, without a
// branch on the length. A line of a real log may well reach a fourth 64-byte block, whose miss
// would stall the pass.
constexpr std::size_t lines_ahead = 32;

}  // namespace

void mapped_lines::fetch_ahead(const linekey& key) const
{
    const char* line = content.data() + key.position;
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 127);
    __builtin_prefetch(line + (key.length ? key.length - 1 : 127));
}

// A line whose length the key holds whole must still end there with its line break; a longer one
// is searched to its break, and must be as long as the low bits of its length say.
ranking_end mapped_lines::line(const linekey& key, std::string_view& text) const
{
    std::size_t offset = key.position;
    if (key.length != 0) {
        const std::size_t line_feed = offset + key.length - 1;
        if (line_feed < content.size() && content[line_feed] == '\n') {
            text = scoreline::line_text(content.data() + offset, content.data() + line_feed);
            return ranking_end::done;
        }
    }
    if (scoreline::split_line(content, offset, text) != scoreline::read_status::line ||
        offset - key.position < long_line || length_in_key(offset - key.position) != key.length)
        return ranking_end::changed;
    return ranking_end::done;
}

// One read of the length the key holds; a longer line is read on in growing pieces to its line feed.
ranking_end read_lines::line(const linekey& key, std::string_view& text)
{
    std::size_t read_so_far = 0;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t wanted = read_so_far < key.length ? key.length : std::max<std::size_t>(512, 2 * read_so_far);
        if (buffer.size() < wanted && !buffer.resize(wanted))
            return ranking_end::out_of_memory;
        const ssize_t got = ::pread(fd, buffer.data() + read_so_far, wanted - read_so_far,
                                    static_cast<off_t>(key.position + read_so_far));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return errno == ENOMEM ? ranking_end::out_of_memory : ranking_end::unreadable;
        }
        if (got == 0)  // the line is no longer whole where it was
            return ranking_end::changed;
        read_so_far += static_cast<std::size_t>(got);
        if (read_so_far < key.length)
            continue;
        if (read_so_far == key.length && buffer.data()[read_so_far - 1] == '\n') {
            text = scoreline::line_text(buffer.data(), buffer.data() + read_so_far - 1);
            return ranking_end::done;
        }
        if (const auto* line_feed =
                static_cast<const char*>(std::memchr(buffer.data() + searched, '\n', read_so_far - searched))) {
            const auto length = static_cast<std::size_t>(line_feed - buffer.data()) + 1;
            if (length < long_line || length_in_key(length) != key.length)
                return ranking_end::changed;
            text = scoreline::line_text(buffer.data(), line_feed);
            return ranking_end::done;
        }
        searched = read_so_far;
        if (read_so_far > SIZE_MAX / 4)
            return ranking_end::out_of_memory;
    }
}

namespace {

// Lines put into the output buffer and not yet checked. A line is checked there, before the buffer
// goes out, while it is still in the cache, rather than as it is read from the log: a check of
// bytes still coming from memory made the output pass wait on them, a third of its time at 20M
// lines.
class unchecked_lines {
public:
    explicit unchecked_lines(scoreline::text_output& out) : out_(out) {}

    // Puts a line whose check can wait; `changed` when the lines held fail theirs first.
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

    // Each line held must hold the version prefix and both keys of its key.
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

}  // namespace

template <class Lines>
ranking_end write_ranked(Lines& lines, const linekey* keys, std::size_t count, scoreline::text_output& out)
{
    unchecked_lines unchecked(out);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + lines_ahead < count)
            lines.fetch_ahead(keys[i + lines_ahead]);
        std::string_view text;
        if (ranking_end end = lines.line(keys[i], text); end != ranking_end::done)
            return end;
        if (ranking_end end = unchecked.put(text, keys[i]); end != ranking_end::done)
            return end;
    }
    return unchecked.check() ? ranking_end::done : ranking_end::changed;
}

template ranking_end write_ranked(mapped_lines&, const linekey*, std::size_t, scoreline::text_output&);
template ranking_end write_ranked(read_lines&, const linekey*, std::size_t, scoreline::text_output&);

}  // namespace rollorder
