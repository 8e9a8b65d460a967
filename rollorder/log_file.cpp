#include "log_file.h"

#include "line_input.h"
#include "ranking.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace rollorder {
namespace {

sigjmp_buf lost_mapping;

void on_bus_error(int) { siglongjmp(lost_mapping, 1); }

void catch_bus_errors()
{
    struct sigaction action = {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

void release_bus_errors() { ::signal(SIGBUS, SIG_DFL); }

// The jump comes only from reads of the mapping, where nothing that owns a resource is live, so
// leaving by it loses nothing.
ranking_end both_passes(int fd, std::string_view file, key_array& keys,
                        scoreline::text_output& out)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    const std::string_view content = scoreline::without_end_marker(file);
    read_keys(content, keys);
    rank_keys(keys);
    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < file.size() ||
        !write_ranked(content, keys, out))
        return ranking_end::changed;
    return ranking_end::written;
}

// The read pass through a buffer: each line's position is where the buffer tells it starts.
ranking_end read_unmapped(int fd, key_array& keys)
{
    scoreline::line_input in = scoreline::fd_input(fd);
    for (;;) {
        linekey& key = next_key(keys);
        key.position = scoreline::next_position(in);
        std::string_view text;
        switch (scoreline::read_line(in, text)) {
        case scoreline::read_status::line:
            if (!take_keys(text, key))
                return ranking_end::written;
            ++keys.count;
            break;
        case scoreline::read_status::error:
            return in.error == ENOMEM ? ranking_end::out_of_memory : ranking_end::unreadable;
        case scoreline::read_status::unterminated:
        case scoreline::read_status::end:
            return ranking_end::written;
        }
    }
}

// Reads the line that starts at `position` again into `buffer`; `text` excludes its break.
ranking_end line_at(int fd, std::int64_t position, std::vector<char>& buffer, std::string_view& text)
{
    std::size_t held = 0;
    for (;;) {
        if (held == buffer.size())
            buffer.resize(std::max<std::size_t>(512, 2 * buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data() + held, buffer.size() - held,
                                    static_cast<off_t>(position + static_cast<std::int64_t>(held)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ranking_end::unreadable;
        if (got == 0)  // the line is no longer whole where it was
            return ranking_end::changed;
        const auto* line_feed = static_cast<const char*>(std::memchr(buffer.data() + held, '\n', static_cast<std::size_t>(got)));
        held += static_cast<std::size_t>(got);
        if (line_feed) {
            text = scoreline::line_text(buffer.data(), line_feed);
            return ranking_end::written;
        }
    }
}

ranking_end write_unmapped(int fd, const key_array& keys, scoreline::text_output& out)
{
    std::vector<char> buffer;
    for (std::int64_t i = 0; i < keys.count; ++i) {
        std::string_view text;
        if (ranking_end end = line_at(fd, keys.keys[i].position, buffer, text); end != ranking_end::written)
            return end;
        put_line(out, text);
    }
    return ranking_end::written;
}

// Both ways end alike: the keys go, and what is buffered goes out.
ranking_end finish(key_array& keys, ranking_end end, scoreline::text_output& out)
{
    std::free(keys.keys);
    if (end == ranking_end::written && !scoreline::flush(out))
        end = ranking_end::write_failed;
    return end;
}

}  // namespace

std::optional<std::string_view> map_log(int fd, std::size_t size)
{
    // Pages come in as the read pass reaches them, so a pass that stops early maps little.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    // Pages of the file that come back into the cache after being evicted then come as 2 MiB
    // pages where the system can, which makes the random reads of the output pass cheaper.
    ::madvise(mapped, size, MADV_HUGEPAGE);
    return std::string_view{static_cast<const char*>(mapped), size};
}

ranking_end rank_log(int fd, std::size_t size, scoreline::text_output& out)
{
    // Nothing of a size of 0 can be mapped, though such a file may have content.
    if (std::optional<std::string_view> file = map_log(fd, size))
        return rank_mapped(fd, *file, out);
    return rank_unmapped(fd, out);
}

ranking_end rank_mapped(int fd, std::string_view file, scoreline::text_output& out)
{
    key_array keys;
    catch_bus_errors();
    ranking_end end = both_passes(fd, file, keys, out);
    release_bus_errors();
    return finish(keys, end, out);
}

// Slow beside the mapped way, a read call for every line of the output, but the same bytes.
ranking_end rank_unmapped(int fd, scoreline::text_output& out)
{
    key_array keys;
    ranking_end end = read_unmapped(fd, keys);
    if (end == ranking_end::written) {
        sort_keys(keys);
        end = write_unmapped(fd, keys, out);
    }
    return finish(keys, end, out);
}

}  // namespace rollorder
