// tallyjoin: merges two ranked record files into one ranked list of at most `list_length` lines.
#include "list_file.h"
#include "merge.h"
#include "tool_files.h"
#include "tool_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

using namespace tallyjoin;
using scoreline::reason;
using scoreline::message_name;
using scoreline::write_error;

enum exit_code { exit_merged = 0, exit_usage = 1, exit_input = 2, exit_output = 4 };

// The named output, once opened: a run that fails removes it again if it created it.
list_file list;

// A failure removes the named output if the run created it, then is told.
template <class... Pieces>
[[noreturn]] void fail(int code, Pieces... pieces)
{
    discard_list(list);
    scoreline::exit_with_message(code, pieces...);
}

[[noreturn]] void usage(const char* program)
{
    scoreline::print_and_exit(std::string(program) +
                                  " infile1 [infile2 [outfile]]\n\n"
                                  "Merge Murkdelve 3.3 record files infile1 and infile2\n"
                                  "If infile2 is not specified, record is used.\n"
                                  "If outfile is not specified, stdout is used.\n",
                              exit_usage, exit_usage, "\n");
}

[[noreturn]] void help()
{
    scoreline::print_and_exit("Usage: tallyjoin infile1 [infile2 [outfile]]\n"
                              "Merge two ranked Murkdelve 3.3 or 3.4 record files into one ranked list of at most\n" +
                                  std::to_string(list_length) +
                                  " lines.\n"
                                  "\n"
                                  "  infile1    the first record file; - is standard input\n"
                                  "  infile2    the second record file (default: record); - is standard input\n"
                                  "  outfile    where the list goes (default: standard output); - is standard output\n"
                                  "  --help     show this help and exit\n"
                                  "  --version  show the version and exit\n"
                                  "A first argument with ? as its first or second character shows the short usage.\n"
                                  "./- names a file called -.\n",
                              exit_merged, exit_output, "\n");
}

bool help_request(const char* first) { return first[0] == '?' || (first[0] && first[1] == '?'); }

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

// A directory opens, but cannot be read as a record file: it counts as an input that won't open.
// A regular file is read under a shared lock, so that a run writing it in place (which takes
// the lock whole) is never read halfway; the wait is open to every signal.
scoreline::opened_input open_input(const char* name)
{
    scoreline::opened_input in = scoreline::open_input(name);
    if (in.fd < 0)
        fail(exit_input, "Can't open input file ", message_name{name}, reason{in.error}, "\n");
    if (in.identity.type == S_IFREG)
        while (::flock(in.fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    return in;
}

void unlock_input(int fd) { ::flock(fd, LOCK_UN); }

std::string report_line(const char* name, const input_counts& counts)
{
    std::string line = scoreline::shown_name(name) + ": selected " + std::to_string(counts.selected);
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
        scoreline::print_and_exit(scoreline::version_line("tallyjoin"), exit_merged, exit_output, "\n");
    if (argc < 2 || help_request(argv[1]) || argc > 4)
        usage(argv[0]);

    const char* const names[2] = {argv[1], argc >= 3 ? argv[2] : "record"};
    // One stream cannot be read as both inputs: decided first by the names, since the open of a
    // FIFO would wait for a writer that may never come; then by what was opened.
    if (!(is_standard_stream(names[0]) && is_standard_stream(names[1])) &&
        scoreline::one_stream(scoreline::identity_of_name(names[0]), scoreline::identity_of_name(names[1])))
        fail(exit_input, "Input files ", message_name{names[0]}, " and ", message_name{names[1]}, " are one stream\n");
    const scoreline::opened_input first_file = open_input(names[0]);
    if (is_standard_stream(names[0]) && is_standard_stream(names[1]))
        fail(exit_input, "Input files 1 and 2 are both standard input\n");
    const scoreline::opened_input second_file = open_input(names[1]);
    if (scoreline::one_stream(first_file.identity, second_file.identity))
        fail(exit_input, "Input files ", message_name{names[0]}, " and ", message_name{names[1]}, " are one stream\n");
    const scoreline::file_identity inputs[2] = {first_file.identity, second_file.identity};

    // Nothing goes into an input: not the list, not the warnings, not even a message.
    const scoreline::file_identity standard_output = scoreline::identity_of(STDOUT_FILENO);
    const scoreline::file_identity error_stream = scoreline::identity_of(STDERR_FILENO);
    for (const scoreline::file_identity& input : inputs)
        if (scoreline::writes_into(error_stream, input))
            std::exit(exit_output);
    for (int i = 0; i < 2; ++i)
        if (scoreline::writes_into(standard_output, inputs[i]))
            fail(exit_output, "Standard output is input file ", message_name{names[i]}, "\n");

    const bool named_output = argc == 4 && !is_standard_stream(argv[3]);
    const char* output_name = named_output ? argv[3] : "";
    // Opened again where the name no longer leads to the file opened when the list is written.
    const auto open_output = [&] {
        list = open_list(output_name);
        if (list.error != 0)
            fail(exit_output, "Can't open output file ", message_name{output_name}, reason{list.error}, "\n");
        // Checked as the file it turned out to be, so that a name that becomes a link to an
        // input between a check and the open destroys nothing.
        for (int i = 0; i < 2; ++i)
            if (scoreline::writes_into(list.identity, inputs[i]))
                fail(exit_output, "Output file ", message_name{output_name}, " is input file ",
                     message_name{names[i]}, "\n");
        // The same file open twice would have the report or the warnings land in the list's old
        // file, or on top of the list; a refusal that went to the error stream would land there.
        if (scoreline::same_regular_file(list.identity, error_stream))
            fail(exit_output);
        if (scoreline::same_regular_file(list.identity, standard_output))
            fail(exit_output, "Output file ", message_name{output_name}, " is standard output\n");
    };
    if (named_output)
        open_output();

    // The list for a named output is kept in memory until the merge has ended well, and only then written.
    scoreline::text_output standard_out = scoreline::fd_output(STDOUT_FILENO);
    std::string list_text;
    scoreline::text_output list_output = scoreline::memory_output(list_text);
    merge_input first{scoreline::fd_input(first_file.fd)};
    merge_input second{scoreline::fd_input(second_file.fd)};
    // A failed search is told by the first read.
    scoreline::end_at_last_break(first.lines);
    scoreline::end_at_last_break(second.lines);
    merge_result result = merge(first, second, {named_output ? list_output : standard_out, standard_out});

    // What went to standard output goes out before any failure is told; when it cannot, that is
    // told first, since it may have failed before the merge met anything else.
    if (!scoreline::close_output(standard_out))
        result.end = merge_end::standard_output_failed;
    // The inputs are let go first: a run that writes one of them in place waits for that.
    unlock_input(first_file.fd);
    unlock_input(second_file.fd);
    list_result written;
    for (int turn = 0; result.end == merge_end::done && named_output; ++turn) {
        written = write_list(list, list_text);
        if (written.end != list_end::name_moved || turn == 100)
            break;
        open_output();
    }
    if (written.end != list_end::written)
        result.end = merge_end::list_failed;
    switch (result.end) {
    case merge_end::done:
        break;
    case merge_end::first_unreadable:
        fail(exit_input, "Can't read input file ", message_name{names[0]}, reason{first.lines.error}, "\n");
    case merge_end::second_unreadable:
        fail(exit_input, "Can't read input file ", message_name{names[1]}, reason{second.lines.error}, "\n");
    case merge_end::out_of_memory:
        fail(exit_input, "Can't allocate enough memory", reason{ENOMEM}, "\n");
    case merge_end::standard_output_failed:
        fail(exit_output, "Can't write standard output", reason{standard_out.error}, "\n");
    case merge_end::list_failed:
        if (written.end == list_end::old_list_unreadable)
            fail(exit_output, "Can't read output file ", message_name{output_name}, " to keep its old list",
                 reason{written.error}, "\n");
        if (written.end == list_end::folder_not_synced)
            fail(exit_output, "Output file ", message_name{output_name}, " holds the new list, but its folder could not be synced",
                 reason{written.error}, "\n");
        fail(exit_output, "Can't write output file ", message_name{output_name}, reason{written.error}, "\n");
    }
    ::close(first_file.fd);
    ::close(second_file.fd);

    write_error(report_line(names[0], result.first) + "\n" + report_line(names[1], result.second) + "\n");
    return exit_merged;
}

}  // namespace

// Memory for lines that runs out is told as a failed read of the input it was for; this is for
// the little else. The exception itself needs no memory that could be missing: the runtime
// keeps a pool of its own for it.
int main(int argc, char** argv)
{
    scoreline::hold_standard_descriptors();
    scoreline::fail_writes_past_size_limit();
    try {
        return merge_files(argc, argv);
    } catch (const std::bad_alloc&) {
        fail(exit_input, "Can't allocate enough memory", reason{ENOMEM}, "\n");
    }
}
