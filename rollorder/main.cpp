// rollorder: writes the score lines of a log file ranked by score, then by tiekey.
#include "log_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(std::string_view message, std::string_view name = {}, std::string_view after = {})
{
    scoreline::write_error(message);
    scoreline::write_error(name);
    scoreline::write_error(after);
    std::exit(1);
}

rollorder::ranking_result rank(const char* name)
{
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        fail("Can't open ", name);
    // Lines are read again at their positions, which only a regular file can give back.
    if (!S_ISREG(info.st_mode))
        fail("Can't seek in ", name);
    // The ranking written into the log itself would overwrite or lengthen it.
    struct stat output;
    if (::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) && output.st_dev == info.st_dev &&
        output.st_ino == info.st_ino)
        fail("Standard output is ", name);
    // A larger pipe means fewer waits for the reader; where it cannot grow, it stays as it is.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO, 256 * 1024);
    return rollorder::rank_log(fd, static_cast<std::uint64_t>(info.st_size), out);
}

}  // namespace

int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    const char* name = argc > 1 ? argv[1] : "logfile";
    const rollorder::ranking_result result = rank(name);
    switch (result.end) {
    case rollorder::ranking_end::written:
        return 0;
    case rollorder::ranking_end::unreadable:
        fail("Can't read ", name);
    case rollorder::ranking_end::changed:
        fail(name, " changed while it was ranked");
    case rollorder::ranking_end::keys_full:
        fail("Can't allocate enough memory for ", std::to_string(result.capacity), " records!");
    case rollorder::ranking_end::out_of_memory:
        fail("Can't allocate enough memory for ", name);
    case rollorder::ranking_end::write_failed:
        break;
    }
    fail("Can't write standard output");
}
