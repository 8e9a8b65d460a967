#include "output_pass.h"

#include "change_check.h"
#include "line_input.h"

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

// Each line stands where its key says, or the log changed (see change_check.h).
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
        !long_line_as_key_says(offset - key.position, key))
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
            if (!long_line_as_key_says(length, key))
                return ranking_end::changed;
            text = scoreline::line_text(buffer.data(), line_feed);
            return ranking_end::done;
        }
        searched = read_so_far;
        if (read_so_far > SIZE_MAX / 4)
            return ranking_end::out_of_memory;
    }
}

template <class Lines>
ranking_end write_ranked(Lines& lines, const linekey* keys, std::size_t count, scoreline::text_output& out,
                         change_watch* watch)
{
    checked_output checked(out, keys, watch);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + lines_ahead < count)
            lines.fetch_ahead(keys[i + lines_ahead]);
        std::string_view text;
        if (ranking_end end = lines.line(keys[i], text); end != ranking_end::done)
            return end;
        if (ranking_end end = checked.put(text, i); end != ranking_end::done)
            return end;
    }
    return checked.check(count);
}

template ranking_end write_ranked(mapped_lines&, const linekey*, std::size_t, scoreline::text_output&, change_watch*);
template ranking_end write_ranked(read_lines&, const linekey*, std::size_t, scoreline::text_output&, change_watch*);

}  // namespace rollorder
