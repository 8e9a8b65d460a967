// tallyjoin: merges two ranked record files into one ranked list of at most 100 lines.
#include "merge.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

using namespace tallyjoin;
using scoreline::write_error;

enum exit_code { exit_merged = 0, exit_usage = 1, exit_input = 2, exit_output = 4 };

[[noreturn]] void fail(const std::string& message, int code)
{
    write_error(message);
    std::exit(code);
}

[[noreturn]] void usage(const char* program)
{
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO);
    scoreline::put(out, std::string(program) + " infile1 [infile2 [outfile]]\n\n");
    scoreline::put(out, "Merge Murkdelve 3.3 record files infile1 and infile2\n");
    scoreline::put(out, "If infile2 is not specified, record is used.\n");
    scoreline::put(out, "If outfile is not specified, stdout is used.\n");
    if (!scoreline::flush(out))
        write_error("Can't write standard output\n");
    std::exit(exit_usage);
}

bool help_request(const char* first) { return first[0] == '?' || (first[0] && first[1] == '?'); }

// A directory opens, but cannot be read as a record file: it counts as an input that won't open.
int open_input(const std::string& name, struct stat& info)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fail("Can't open input file " + name + "\n", exit_input);
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writing over an input would destroy it before it is read; refuse before anything is emptied.
void refuse_overwrite(const struct stat& target, const std::string& target_name,
                      const struct stat (&inputs)[2], const std::string (&names)[2])
{
    for (int i = 0; i < 2; ++i)
        if (same_file(target, inputs[i]))
            fail(target_name + " is input file " + names[i] + "\n", exit_output);
}

std::string report_line(const std::string& name, const input_counts& counts)
{
    std::string line = name + ": selected " + std::to_string(counts.selected);
    if (counts.smaller_passed)
        line += ", smaller passed " + std::to_string(counts.smaller_passed);
    if (counts.identical_passed)
        line += ", identical passed " + std::to_string(counts.identical_passed);
    return line;
}

int merge_files(int argc, char** argv)
{
    if (argc < 2 || help_request(argv[1]) || argc > 4)
        usage(argv[0]);

    const std::string names[2] = {argv[1], argc >= 3 ? argv[2] : "record"};
    struct stat inputs[2];
    int fd1 = open_input(names[0], inputs[0]);
    int fd2 = open_input(names[1], inputs[1]);

    struct stat target;
    if (::fstat(STDOUT_FILENO, &target) == 0 && S_ISREG(target.st_mode))
        refuse_overwrite(target, "Standard output", inputs, names);

    const bool named_output = argc == 4;
    const std::string output_name = named_output ? argv[3] : "";
    int output_fd = STDOUT_FILENO;
    if (named_output) {
        if (::stat(output_name.c_str(), &target) == 0)
            refuse_overwrite(target, "Output file " + output_name, inputs, names);
        output_fd = ::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (output_fd < 0)
            fail("Can't open output file " + output_name + "\n", exit_output);
    }

    scoreline::text_output standard_output = scoreline::fd_output(STDOUT_FILENO);
    scoreline::text_output file_output = scoreline::fd_output(output_fd);
    scoreline::text_output& output = named_output ? file_output : standard_output;
    merge_input first{scoreline::fd_input(fd1)};
    merge_input second{scoreline::fd_input(fd2)};

    merge_result result = merge(first, second, {output, standard_output});

    // Whatever was merged goes out before any failure is told.
    bool output_ok = scoreline::flush(output) && (!named_output || ::close(output_fd) == 0);
    bool standard_ok = scoreline::flush(standard_output);
    if (first.failed)
        fail("Can't read input file " + names[0] + "\n", exit_input);
    if (second.failed)
        fail("Can't read input file " + names[1] + "\n", exit_input);
    if (!output_ok && named_output)
        fail("Can't write output file " + output_name + "\n", exit_output);
    if (!output_ok || !standard_ok)
        fail("Can't write standard output\n", exit_output);
    ::close(fd1);
    ::close(fd2);

    write_error(report_line(names[0], result.first) + "\n" + report_line(names[1], result.second) +
                "\n");
    return exit_merged;
}

}  // namespace

// Memory for lines and input buffers that runs out is told as a failed read of the input it was
// for (an output without its buffer is written unbuffered); this is for the little else.
int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    try {
        return merge_files(argc, argv);
    } catch (const std::bad_alloc&) {
        write_error("Can't allocate enough memory\n");
        return exit_input;
    }
}
