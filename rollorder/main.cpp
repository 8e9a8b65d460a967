// rollorder: writes the score lines of a log file ranked by score, then by tiekey.
#include "mapped_log.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& message)
{
    scoreline::write_error(message);
    std::exit(1);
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
    // A file that tells a size of 0 may still have content (as files made up by the system do),
    // or may fail to read: neither is an empty log.
    char probe;
    if (info.st_size == 0 && ::read(fd, &probe, 1) != 0)
        fail("Can't read " + name);
    auto file = rollorder::map_log(fd, static_cast<std::size_t>(info.st_size));
    if (!file)
        fail("Can't read " + name);

    // A larger pipe means fewer waits for the reader; where it cannot grow, it stays as it is.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO, 256 * 1024);
    switch (rollorder::rank_mapped(fd, *file, out)) {
    case rollorder::ranking_end::written:
        return 0;
    case rollorder::ranking_end::unreadable:
        fail("Can't read " + name);
    case rollorder::ranking_end::changed:
        fail(name + " changed while it was ranked");
    case rollorder::ranking_end::write_failed:
        break;
    }
    fail("Can't write standard output");
}
