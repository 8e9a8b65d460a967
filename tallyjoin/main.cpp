// tallyjoin: merges two ranked record files into one ranked list of at most 100 lines.
#include "merge.h"
#include "tool_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

using namespace tallyjoin;
using scoreline::write_error;

enum exit_code { exit_merged = 0, exit_usage = 1, exit_input = 2, exit_output = 4 };

// The message goes out in pieces, so that telling a failure needs no memory.
template <class... Pieces>
[[noreturn]] void fail(int code, Pieces... pieces)
{
    (write_error(pieces), ...);
    std::exit(code);
}

[[noreturn]] void usage(const char* program)
{
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO);
    scoreline::put(out, program);
    scoreline::put(out, " infile1 [infile2 [outfile]]\n\n");
    scoreline::put(out, "Merge Murkdelve 3.3 record files infile1 and infile2\n");
    scoreline::put(out, "If infile2 is not specified, record is used.\n");
    scoreline::put(out, "If outfile is not specified, stdout is used.\n");
    if (!scoreline::close_output(out))
        write_error("Can't write standard output\n");
    std::exit(exit_usage);
}

[[noreturn]] void help_text(std::string_view text)
{
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO);
    scoreline::put(out, text);
    if (!scoreline::close_output(out))
        fail(exit_output, "Can't write standard output\n");
    std::exit(exit_merged);
}

[[noreturn]] void help()
{
    help_text("Usage: tallyjoin infile1 [infile2 [outfile]]\n"
              "Merge two ranked Murkdelve 3.3 record files into one ranked list of at most 100 lines.\n"
              "\n"
              "  infile1    the first record file; - is standard input\n"
              "  infile2    the second record file (default: record); - is standard input\n"
              "  outfile    where the list goes (default: standard output); - is standard output\n"
              "  --help     show this help and exit\n"
              "  --version  show the version and exit\n"
              "A first argument with ? as its first or second character shows the short usage.\n"
              "./- names a file called -.\n");
}

bool help_request(const char* first) { return first[0] == '?' || (first[0] && first[1] == '?'); }

// Which file a descriptor is, where writing it could destroy what another holds: only a regular
// file can, so only regular files are compared (a device named twice overwrites nothing).
struct identity {
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

identity identity_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true, info.st_dev, info.st_ino};
}

bool same_file(const identity& a, const identity& b)
{
    return a.regular && b.regular && a.device == b.device && a.inode == b.inode;
}

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

// A directory opens, but cannot be read as a record file: it counts as an input that won't open.
int open_input(const char* name, identity& id)
{
    int fd = is_standard_stream(name) ? STDIN_FILENO : ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fail(exit_input, "Can't open input file ", name, "\n");
    id = identity_of(fd);
    return fd;
}

// The output is opened without being emptied and checked as the file it turned out to be, so
// that a name that becomes a link to an input between a check and the open destroys nothing.
int open_output(const char* name, const identity (&inputs)[2], const char* const (&names)[2],
                const identity& standard_output, const identity& error_stream)
{
    int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(exit_output, "Can't open output file ", name, "\n");
    const identity target = identity_of(fd);
    for (int i = 0; i < 2; ++i)
        if (same_file(target, inputs[i]))
            fail(exit_output, "Output file ", name, " is input file ", names[i], "\n");
    // The same file open twice would have the report or the warnings written over the list.
    if (same_file(target, standard_output))
        fail(exit_output, "Output file ", name, " is standard output\n");
    if (same_file(target, error_stream))
        fail(exit_output, "Output file ", name, " is the error stream\n");
    return fd;
}

// The list is held until the merge has ended well; only then is the file emptied and written.
bool write_list(int fd, std::string_view list)
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)
        return false;
    scoreline::text_output out = scoreline::fd_output(fd, 0);
    scoreline::put(out, list);
    return scoreline::close_output(out);
}

std::string report_line(const char* name, const input_counts& counts)
{
    std::string line = std::string(name) + ": selected " + std::to_string(counts.selected);
    if (counts.smaller_passed)
        line += ", smaller passed " + std::to_string(counts.smaller_passed);
    if (counts.identical_passed)
        line += ", identical passed " + std::to_string(counts.identical_passed);
    return line;
}

int merge_files(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        help();
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0)
        help_text("tallyjoin (Murkdelve score tools) " SCORE_TOOLS_VERSION "\n");
    if (argc < 2 || help_request(argv[1]) || argc > 4)
        usage(argv[0]);

    const char* const names[2] = {argv[1], argc >= 3 ? argv[2] : "record"};
    identity inputs[2];
    int fd1 = open_input(names[0], inputs[0]);
    // One stream cannot be read as both inputs.
    if (is_standard_stream(names[0]) && is_standard_stream(names[1]))
        fail(exit_input, "Input files 1 and 2 are both standard input\n");
    int fd2 = open_input(names[1], inputs[1]);

    const identity standard_output = identity_of(STDOUT_FILENO);
    const identity error_stream = identity_of(STDERR_FILENO);
    for (int i = 0; i < 2; ++i)
        if (same_file(standard_output, inputs[i]))
            fail(exit_output, "Standard output is input file ", names[i], "\n");

    const bool named_output = argc == 4 && !is_standard_stream(argv[3]);
    const char* output_name = named_output ? argv[3] : "";
    const int output_fd = named_output ? open_output(output_name, inputs, names, standard_output, error_stream) : -1;

    scoreline::text_output standard_out = scoreline::fd_output(STDOUT_FILENO);
    std::string list;
    scoreline::text_output held = scoreline::memory_output(list);
    scoreline::text_output& output = named_output ? held : standard_out;
    merge_input first{scoreline::fd_input(fd1)};
    merge_input second{scoreline::fd_input(fd2)};

    merge_result result = merge(first, second, {output, standard_out});

    // What went to standard output goes out before any failure is told; a named output is left
    // as it was unless the merge ended well.
    const bool standard_ok = scoreline::close_output(standard_out);
    if (first.failed)
        fail(exit_input, "Can't read input file ", names[0], "\n");
    if (second.failed)
        fail(exit_input, "Can't read input file ", names[1], "\n");
    if (held.error == ENOMEM)
        fail(exit_input, "Can't allocate enough memory\n");
    if (!standard_ok)
        fail(exit_output, "Can't write standard output\n");
    if (named_output && !write_list(output_fd, list))
        fail(exit_output, "Can't write output file ", output_name, "\n");
    ::close(fd1);
    ::close(fd2);

    write_error(report_line(names[0], result.first) + "\n" + report_line(names[1], result.second) + "\n");
    return exit_merged;
}

}  // namespace

// Memory for lines that runs out is told as a failed read of the input it was for; this is for
// the little else. Some memory is set aside first, so that a failure can always be told.
int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    if (!scoreline::reserve_memory_for_failure())
        fail(exit_input, "Can't allocate enough memory\n");
    try {
        return merge_files(argc, argv);
    } catch (const std::bad_alloc&) {
        fail(exit_input, "Can't allocate enough memory\n");
    }
}
