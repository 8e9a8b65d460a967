#include "mapped_log.h"

#include "line_input.h"
#include "ranking.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/stat.h>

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

// Mapping a stretch of pages at once costs less than a fault for each few of them; a system
// that cannot do so faults them in as they are read.
void map_ahead(std::string_view stretch)
{
#ifdef MADV_POPULATE_READ
    ::madvise(const_cast<char*>(stretch.data()), stretch.size(), MADV_POPULATE_READ);
#else
    (void)stretch;
#endif
}

// The jump comes only from reads of the mapping, where nothing that owns a resource is live, so
// leaving by it loses nothing.
ranking_end both_passes(int fd, std::string_view file, key_array& keys,
                        scoreline::text_output& out)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    const std::string_view content = scoreline::without_end_marker(file);
    read_keys(content, keys, map_ahead);
    rank_keys(keys);
    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < file.size() ||
        !write_ranked(content, keys, out))
        return ranking_end::changed;
    return ranking_end::written;
}

}  // namespace

std::optional<std::string_view> map_log(int fd, std::size_t size)
{
    if (size == 0)
        return std::string_view{};
    // Pages come in as the read pass reaches them, so a pass that stops early maps little.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return std::nullopt;
    return std::string_view{static_cast<const char*>(mapped), size};
}

ranking_end rank_mapped(int fd, std::string_view file, scoreline::text_output& out)
{
    key_array keys;
    catch_bus_errors();
    ranking_end end = both_passes(fd, file, keys, out);
    release_bus_errors();
    std::free(keys.keys);
    if (end == ranking_end::written && !scoreline::flush(out))
        end = ranking_end::write_failed;
    return end;
}

}  // namespace rollorder
