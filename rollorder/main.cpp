// rollorder: writes the score lines of a log file ranked by score, then by tiekey.
#include "log_copy.h"
#include "log_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void write_and_exit(std::string_view text)
{
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO);
    scoreline::put(out, text);
    if (!scoreline::close_output(out))
        fail("Can't write standard output");
    std::exit(0);
}

[[noreturn]] void help()
{
    write_and_exit("Usage: rollorder [LOGFILE]\n"
                   "Write the score lines of a Murkdelve 3.3 or 3.4 log file ranked by score, highest\n"
                   "first, then by the twelfth field, lowest first.\n"
                   "\n"
                   "  LOGFILE    the log file (default: logfile); - is standard input, ./- a file\n"
                   "             named -; arguments after it are ignored\n"
                   "  --help     show this help and exit\n"
                   "  --version  show the version and exit\n");
}

const char* temporary_directory()
{
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

rollorder::ranking_result rank(const char* name)
{
    const bool standard_input = std::strcmp(name, "-") == 0;
    int fd = standard_input ? STDIN_FILENO : ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        fail("Can't open ", name);
    // Lines are read again at their positions, which only a regular file can give back: any
    // other log is copied once into one that can, and so is what is left of standard input.
    rollorder::key_array keys;
    rollorder::log_copy copy;
    // Standard input already read into, as by `(head -1; rollorder -) <log`, goes on from there.
    const bool read_into = standard_input && S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) > 0;
    if (!S_ISREG(info.st_mode) || read_into) {
        const char* directory = temporary_directory();
        copy = rollorder::copy_log(fd, directory, keys);
        if (copy.keys_full)
            return {rollorder::ranking_end::keys_full, keys.capacity};
        if (copy.read_failed)
            fail(copy.error == ENOMEM ? "Can't allocate enough memory for " : "Can't read ", name);
        if (copy.fd < 0)
            fail("Can't copy ", name, std::string(" into ") + directory + ": " + std::strerror(copy.error));
    } else {
        // The ranking written into the log itself would overwrite or lengthen it.
        struct stat output;
        if (::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode) && output.st_dev == info.st_dev &&
            output.st_ino == info.st_ino)
            fail("Standard output is ", name);
    }
    // A larger pipe means fewer waits for the reader; where it cannot grow, it stays as it is.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO, 256 * 1024);
    if (copy.fd >= 0)
        return rollorder::rank_read(copy.fd, copy.size, keys, out);
    return rollorder::rank_log(fd, static_cast<std::uint64_t>(info.st_size), out);
}

}  // namespace

int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    const char* name = argc > 1 ? argv[1] : "logfile";
    if (std::strcmp(name, "--help") == 0)
        help();
    if (std::strcmp(name, "--version") == 0)
        write_and_exit("rollorder (Murkdelve score tools) " SCORE_TOOLS_VERSION "\n");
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
