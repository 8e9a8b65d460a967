#include "log_file.h"

#include "key_sort.h"
#include "line_input.h"
#include "output_pass.h"
#include "read_pass.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rollorder {
namespace {

sigjmp_buf lost_mapping;
std::string_view guarded;  // the mapping whose reads may raise SIGBUS

// Only a fault of a read of the mapping is the file's: a SIGBUS sent by another process, or one
// from anywhere else, ends the process by the signal as it would any program.
void on_bus_error(int signal, siginfo_t* info, void*)
{
    const auto* address = static_cast<const char*>(info->si_addr);
    if (info->si_code > 0 && address >= guarded.data() && address < guarded.data() + guarded.size())
        siglongjmp(lost_mapping, 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns
}

void catch_bus_errors(std::string_view file)
{
    guarded = file;
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

void release_bus_errors()
{
    ::signal(SIGBUS, SIG_DFL);
    guarded = {};
}

// A file shorter now than when it was mapped changed under the ranking; one as long failed to
// read.
ranking_end lost_pages(int fd, std::string_view file)
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < file.size())
        return ranking_end::changed;
    return ranking_end::unreadable;
}

// The jump comes only from reads of the mapping, where nothing that owns a resource is live, so
// leaving by it loses nothing; nothing else gives `unreadable`.
ranking_end both_passes(int fd, std::string_view file, key_array& keys, bool keys_read, scoreline::text_output& out)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    const std::string_view content = scoreline::without_end_marker(file);
    if (!keys_read && read_keys(content, keys) == read_end::keys_full)
        return ranking_end::keys_full;
    if (!sort_keys(keys.keys, static_cast<std::size_t>(keys.count)))
        return ranking_end::out_of_memory;
    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < file.size() ||
        !write_ranked(content, keys.keys, static_cast<std::size_t>(keys.count), out))
        return ranking_end::changed;
    return ranking_end::written;
}

// The read pass through a buffer: each line's position is where the buffer tells it starts.
ranking_end read_unmapped(int fd, key_array& keys)
{
    scoreline::line_input in = scoreline::fd_input(fd);
    auto place = [](std::string_view, std::int64_t start, std::int64_t end) {
        return line_place{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start)};
    };
    switch (read_keys(in, keys, place)) {
    case buffered_read_end::done:
        return ranking_end::written;
    case buffered_read_end::keys_full:
        return ranking_end::keys_full;
    case buffered_read_end::read_failed:
        break;
    }
    return in.error == ENOMEM ? ranking_end::out_of_memory : ranking_end::unreadable;
}

// Reads the line that starts at `position` again into `buffer`; `text` excludes its break.
ranking_end line_at(int fd, std::int64_t position, scoreline::byte_block& buffer, std::string_view& text)
{
    std::size_t held = 0;
    for (;;) {
        if (held == buffer.size() &&
            (buffer.size() > SIZE_MAX / 2 || !buffer.resize(std::max<std::size_t>(512, 2 * buffer.size()))))
            return ranking_end::out_of_memory;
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

// Sorts the keys, then reads each line again at its position.
ranking_end write_unmapped(int fd, key_array& keys, scoreline::text_output& out)
{
    if (!sort_keys(keys.keys, static_cast<std::size_t>(keys.count)))
        return ranking_end::out_of_memory;
    scoreline::byte_block buffer;
    for (std::int64_t i = 0; i < keys.count; ++i) {
        std::string_view text;
        if (ranking_end end = line_at(fd, keys.keys[i].position, buffer, text); end != ranking_end::written)
            return end;
        if (!still_the_line(text, keys.keys[i]))
            return ranking_end::changed;
        scoreline::put_line(out, text);
    }
    return ranking_end::written;
}

// Both ways end alike: the keys go, and what is buffered goes out and the output is closed.
ranking_result finish(key_array& keys, ranking_end end, scoreline::text_output& out)
{
    std::free(keys.keys);
    if (end == ranking_end::written && !scoreline::close_output(out))
        end = ranking_end::write_failed;
    return {end, keys.capacity};
}

}  // namespace

std::optional<std::string_view> map_log(int fd, std::uint64_t size)
{
    if (size == 0 || size > SIZE_MAX || size > position_limit)
        return std::nullopt;
    // Pages come in as the read pass reaches them, so a pass that stops early maps little.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    return std::string_view{static_cast<const char*>(mapped), static_cast<std::size_t>(size)};
}

ranking_result rank_log(int fd, std::uint64_t size, scoreline::text_output& out)
{
    // Nothing of a size of 0 can be mapped, though such a file may have content.
    if (std::optional<std::string_view> file = map_log(fd, size))
        return rank_mapped(fd, *file, out);
    return rank_unmapped(fd, out);
}

namespace {

ranking_end guarded_passes(int fd, std::string_view file, key_array& keys, bool keys_read, scoreline::text_output& out)
{
    catch_bus_errors(file);
    ranking_end end = both_passes(fd, file, keys, keys_read, out);
    release_bus_errors();
    return end == ranking_end::unreadable ? lost_pages(fd, file) : end;
}

}  // namespace

ranking_result rank_mapped(int fd, std::string_view file, scoreline::text_output& out)
{
    key_array keys;
    ranking_end end = guarded_passes(fd, file, keys, false, out);
    return finish(keys, end, out);
}

ranking_result rank_read(int fd, std::uint64_t size, key_array& keys, scoreline::text_output& out)
{
    ranking_end end;
    if (std::optional<std::string_view> file = map_log(fd, size))
        end = guarded_passes(fd, *file, keys, true, out);
    else
        end = write_unmapped(fd, keys, out);
    return finish(keys, end, out);
}

// Slow beside the mapped way, a read call for every line of the output, but the same bytes.
ranking_result rank_unmapped(int fd, scoreline::text_output& out)
{
    key_array keys;
    ranking_end end = read_unmapped(fd, keys);
    if (end == ranking_end::written)
        end = write_unmapped(fd, keys, out);
    return finish(keys, end, out);
}

}  // namespace rollorder
