#include "log_file.h"

#include "change_check.h"
#include "key_sort.h"
#include "log_copy.h"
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

// The jumps come only from reads of the mapping, where nothing that owns a resource is live, so
// leaving by them loses nothing; nothing else gives `unreadable`.
ranking_end read_mapped_keys(std::string_view file, std::uint64_t start, key_array& keys)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    return read_keys(scoreline::without_end_marker(file), keys, static_cast<std::size_t>(start));
}

ranking_end write_mapped(int fd, std::string_view file, key_array& keys, scoreline::text_output& out,
                         change_watch* watch)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    mapped_lines lines{scoreline::without_end_marker(file)};
    if (!sort_keys(keys.keys, static_cast<std::size_t>(keys.count)))
        return ranking_end::out_of_memory;
    if (!still_as_long(fd, file.size()))
        return ranking_end::changed;
    return write_ranked(lines, keys.keys, static_cast<std::size_t>(keys.count), out, watch);
}

// A mapping that cannot be read tells no errno of its own: it counts as an I/O error.
step_result mapped_end(int fd, std::string_view file, ranking_end end)
{
    if (end == ranking_end::unreadable)
        end = lost_page_end(fd, file.size());
    return {end, end == ranking_end::unreadable ? EIO : 0};
}

// The output pass of a mapped copy, whose keys were taken as it was made.
step_result rank_mapped_copy(int fd, std::string_view file, key_array& keys, scoreline::text_output& out,
                             change_watch* watch)
{
    catch_bus_errors(file);
    const ranking_end end = write_mapped(fd, file, keys, out, watch);
    release_bus_errors();
    return mapped_end(fd, file, end);
}

// The output pass through a buffer, a read call for every line of the output.
step_result write_buffered(int fd, key_array& keys, scoreline::text_output& out, change_watch* watch)
{
    read_lines lines{fd, {}};
    if (!sort_keys(keys.keys, static_cast<std::size_t>(keys.count)))
        return {ranking_end::out_of_memory, 0};
    const ranking_end end = write_ranked(lines, keys.keys, static_cast<std::size_t>(keys.count), out, watch);
    return {end, lines.error};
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

step_result rank_mapped(int fd, std::string_view file, std::uint64_t start, key_array& keys,
                        scoreline::text_output& out, change_watch* watch)
{
    catch_bus_errors(file);
    ranking_end end = read_mapped_keys(file, start, keys);
    if (end == ranking_end::done)
        end = write_mapped(fd, file, keys, out, watch);
    release_bus_errors();
    return mapped_end(fd, file, end);
}

// Slow beside the mapped way, a read call for every line of the output, but the same bytes.
step_result rank_unmapped(int fd, std::uint64_t start, std::uint64_t size, key_array& keys,
                          scoreline::text_output& out, change_watch* watch)
{
    scoreline::line_input in = scoreline::fd_input(fd);
    in.buffer_position = static_cast<std::int64_t>(start);
    if (size > 0)
        in.left = size > start ? size - start : 0;
    lines_in_log log;
    if (ranking_end end = read_keys(in, keys, log); end != ranking_end::done)
        return {end, in.error};
    return write_buffered(fd, keys, out, watch);
}

namespace {

// The mapping took the room that the keys or the sort needed, before anything was written: it is
// given back, and the log read through the buffer, so that more memory never fails a run that
// less memory let rank.
bool lacked_room(const step_result& step)
{
    return step.end == ranking_end::keys_full || step.end == ranking_end::out_of_memory;
}
void give_back(std::string_view file) { ::munmap(const_cast<char*>(file.data()), file.size()); }

step_result rank_file(int fd, std::uint64_t start, std::uint64_t size, key_array& keys, scoreline::text_output& out,
                      change_watch& watch)
{
    // Nothing of a size of 0 can be mapped, though such a file may have content.
    if (std::optional<std::string_view> file = map_log(fd, size)) {
        const step_result step = rank_mapped(fd, *file, start, keys, out, &watch);
        if (!lacked_room(step))
            return step;
        give_back(*file);
        std::free(keys.keys);
        keys = key_array{};
    }
    return rank_unmapped(fd, start, size, keys, out, &watch);
}

// A copy, whose keys were taken as it was made: only the output pass is left, mapped where it can be.
step_result rank_copy(const log_copy& copy, key_array& keys, scoreline::text_output& out, change_watch& watch)
{
    if (std::optional<std::string_view> file = map_log(copy.fd, copy.size)) {
        const step_result step = rank_mapped_copy(copy.fd, *file, keys, out, &watch);
        if (!lacked_room(step))
            return step;
        give_back(*file);
    }
    return write_buffered(copy.fd, keys, out, &watch);
}

}  // namespace

ranking_result rank(const log_source& log, scoreline::text_output& out)
{
    key_array keys;
    step_result step;
    if (log.regular) {
        change_watch watch = watch_log(log.fd, change_time_margin_ns);
        step = rank_file(log.fd, log.start, log.size, keys, out, watch);
    } else {
        const log_copy copy = copy_log(log.fd, log.directory, keys);
        step = {copy.end, copy.error};
        if (copy.end == ranking_end::done) {
            // The copy is the run's own, with no name, and all of it has been written: no write of
            // another caller can still be landing, so its change time needs no margin.
            change_watch watch = watch_log(copy.fd, 0);
            step = rank_copy(copy, keys, out, watch);
        }
    }
    std::free(keys.keys);
    ranking_result result{step.end, keys.capacity, step.error};
    // Whatever ended the run, what was handed to the output's second thread goes out whole first.
    if (result.end != ranking_end::done)
        scoreline::finish_writes(out);
    if ((result.end == ranking_end::done && !scoreline::close_output(out)) || out.error)
        result.end = ranking_end::write_failed;
    if (result.end == ranking_end::write_failed)
        result.error = out.error;
    return result;
}

}  // namespace rollorder
