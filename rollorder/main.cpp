// rollorder: writes the score lines of a log file ranked by score, then by tiekey.
#include "line_input.h"
#include "ranking.h"

#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using scoreline::write_error;

sigjmp_buf lost_mapping;

// A mapped page whose file was cut short, or whose read failed, raises SIGBUS on access.
void on_bus_error(int) { siglongjmp(lost_mapping, 1); }

[[noreturn]] void fail(const std::string& message)
{
    write_error(message);
    _exit(1);
}

// The file stays mapped until the process ends; an empty file maps to nothing.
std::string_view map_whole(int fd, std::size_t size, const std::string& name)
{
    if (size == 0)
        return {};
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        fail("Can't read " + name);
    return {static_cast<const char*>(mapped), size};
}

enum class ranking_end { written, unreadable, changed, write_failed };

// Both passes over the mapped file, guarded against losing the mapping on the way.
// Nothing on this path owns a resource, so leaving it by the jump loses nothing.
ranking_end rank_file(int fd, std::string_view file, scoreline::text_output& out)
{
    if (sigsetjmp(lost_mapping, 1))
        return ranking_end::unreadable;
    const std::string_view content = scoreline::without_end_marker(file);
    rollorder::key_array keys;
    rollorder::read_keys(content, keys);
    rollorder::rank_keys(keys);

    struct stat info;
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < file.size() ||
        !rollorder::write_ranked(content, keys, out))
        return ranking_end::changed;
    return scoreline::flush(out) ? ranking_end::written : ranking_end::write_failed;
}

}  // namespace

int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    const std::string name = argc > 1 ? argv[1] : "logfile";

    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        fail("Can't open " + name);
    // Lines are read again at their positions, which only a regular file can give back.
    if (!S_ISREG(info.st_mode))
        fail("Can't seek in " + name);

    const auto size = static_cast<std::size_t>(info.st_size);
    const std::string_view file = map_whole(fd, size, name);

    struct sigaction action = {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);

    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO, 256 * 1024);
    switch (rank_file(fd, file, out)) {
    case ranking_end::written:
        break;
    case ranking_end::unreadable:
        fail("Can't read " + name);
    case ranking_end::changed:
        fail(name + " changed while it was ranked");
    case ranking_end::write_failed:
        fail("Can't write standard output");
    }
    return 0;
}
