// tallyjoin: merges two ranked record files into one ranked list of at most `list_length` lines.
#include "list_file.h"
#include "merge.h"
#include "tallyjoin_messages.h"
#include "tool_files.h"
#include "tool_frame.h"

#include <cerrno>
#include <cstdlib>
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
namespace messages = tallyjoin::messages;

// The named output, once opened: a run that fails removes it again if it created it.
list_file list;

// A failure removes the named output if the run created it, then is told.
template <const scoreline::message& row, class... Pieces>
[[noreturn]] void fail(Pieces... pieces)
{
    discard_list(list);
    scoreline::exit_with_message<row>(pieces...);
}

// The same, for a failure whose message would land where it must not: it is not told.
[[noreturn]] void fail_untold(int code)
{
    discard_list(list);
    std::exit(code);
}

[[noreturn]] void usage(const char* program)
{
    scoreline::print_and_exit(std::string(program) +
                                  " infile1 [infile2 [outfile]]\n\n"
                                  "Merge Murkdelve 3.3 record files infile1 and infile2\n"
                                  "If infile2 is not specified, record is used.\n"
                                  "If outfile is not specified, stdout is used.\n",
                              exit_usage);
}

std::string help_text()
{
    return "Usage: tallyjoin infile1 [infile2 [outfile]]\n"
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
           "./- names a file called -.\n";
}

// How long a wait for another program's lock goes untold.
constexpr long lock_patience_ms = 1000;

bool help_request(const char* first) { return first[0] == '?' || (first[0] && first[1] == '?'); }

using scoreline::is_standard_stream;

// A directory opens, but cannot be read as a record file: it counts as an input that won't open.
// A regular file is read under a shared lock, so that a run writing it in place (which takes
// the lock whole) is never read halfway; a wait that lasts is told once, and Ctrl-C ends it.
scoreline::opened_input open_input(const char* name)
{
    scoreline::opened_input in = scoreline::open_input(name);
    if (in.fd < 0)
        fail<messages::input_unopened>(message_name{name}, reason{in.error});
    if (in.identity.type == S_IFREG && !scoreline::lock_within(in.fd, LOCK_SH, lock_patience_ms)) {
        if (scoreline::writes_into(scoreline::identity_of(STDERR_FILENO), in.identity))
            std::exit(exit_output);
        scoreline::tell<messages::waiting_for_lock>(message_name{name});
        scoreline::lock(in.fd, LOCK_SH);
    }
    return in;
}

std::string report_line(const char* name, const input_counts& counts)
{
    std::string line = scoreline::shown_name(name) + ": selected " + std::to_string(counts.selected);
    if (counts.smaller_passed)
        line += ", smaller passed " + std::to_string(counts.smaller_passed);
    if (counts.identical_passed)
        line += ", identical passed " + std::to_string(counts.identical_passed);
    return line;
}

// The command line's own forms end the run here: help, version, and the usage text for a help
// request or a wrong number of arguments.
void answer_command_line(int argc, char** argv)
{
    scoreline::answer_help_and_version(argc, argv, help_text);
    if (argc < 2 || help_request(argv[1]) || argc > 4)
        usage(argv[0]);
}

struct record_inputs {
    const char* names[2];
    scoreline::opened_input files[2];
};

record_inputs open_inputs(const char* first_name, const char* second_name)
{
    const char* const names[2] = {first_name, second_name};
    const scoreline::file_identity named_inputs[2] = {scoreline::identity_of_name(names[0]),
                                                      scoreline::identity_of_name(names[1])};
    // An error stream onto an input ends the run before any message could land in it (one that
    // an input's open fails with, or the wait for its lock); checked again once both are open.
    for (const scoreline::file_identity& input : named_inputs)
        if (scoreline::writes_into(scoreline::identity_of(STDERR_FILENO), input))
            std::exit(exit_output);
    // One stream cannot be read as both inputs: decided first by the names, since the open of a
    // FIFO would wait for a writer that may never come; then by what was opened.
    if (!(is_standard_stream(names[0]) && is_standard_stream(names[1])) &&
        scoreline::one_stream(named_inputs[0], named_inputs[1]))
        fail<messages::inputs_one_stream>(message_name{names[0]}, message_name{names[1]});
    const scoreline::opened_input first_file = open_input(names[0]);
    if (is_standard_stream(names[0]) && is_standard_stream(names[1]))
        fail<messages::inputs_both_standard>();
    const scoreline::opened_input second_file = open_input(names[1]);
    if (scoreline::one_stream(first_file.identity, second_file.identity))
        fail<messages::inputs_one_stream>(message_name{names[0]}, message_name{names[1]});
    return {{names[0], names[1]}, {first_file, second_file}};
}

// Nothing goes into an input: not the list, not the warnings, not even a message.
void refuse_writes_into(const scoreline::file_identity (&inputs)[2], const char* const (&names)[2],
                        const scoreline::file_identity& standard_output, const scoreline::file_identity& error_stream)
{
    for (const scoreline::file_identity& input : inputs)
        if (scoreline::writes_into(error_stream, input))
            std::exit(exit_output);
    for (int i = 0; i < 2; ++i)
        if (scoreline::writes_into(standard_output, inputs[i]))
            fail<messages::standard_output_is_input>(message_name{names[i]});
}

// How the run ended, told: a failure ends the run here with its message; a merge that ended
// well returns.
void tell_end(merge_end end, const char* const (&names)[2], const merge_input& first, const merge_input& second,
              const scoreline::text_output& standard_out, const char* output_name, const list_result& written)
{
    switch (end) {
    case merge_end::done:
        return;
    case merge_end::first_unreadable:
        fail<messages::input_unreadable>(message_name{names[0]}, reason{first.lines.error});
    case merge_end::second_unreadable:
        fail<messages::input_unreadable>(message_name{names[1]}, reason{second.lines.error});
    case merge_end::out_of_memory:
        fail<messages::out_of_memory>(reason{ENOMEM});
    case merge_end::standard_output_failed:
        fail<messages::standard_output_unwritten>(reason{standard_out.error});
    case merge_end::list_failed:
        if (written.end == list_end::old_list_unreadable)
            fail<messages::old_list_unreadable>(message_name{output_name}, reason{written.error});
        if (written.end == list_end::folder_not_synced)
            fail<messages::folder_not_synced>(message_name{output_name}, reason{written.error});
        if (written.end == list_end::vanished)
            fail<messages::output_vanished>(message_name{output_name});
        fail<messages::output_unwritten>(message_name{output_name}, reason{written.error});
    }
}

// The report on the error stream: a line for each input.
void report(const char* const (&names)[2], const merge_result& result)
{
    write_error(report_line(names[0], result.first) + "\n" + report_line(names[1], result.second) + "\n");
}

int merge_files(int argc, char** argv)
{
    answer_command_line(argc, argv);
    const record_inputs opened = open_inputs(argv[1], argc >= 3 ? argv[2] : "record");
    const char* const (&names)[2] = opened.names;
    const scoreline::opened_input& first_file = opened.files[0];
    const scoreline::opened_input& second_file = opened.files[1];
    const scoreline::file_identity inputs[2] = {first_file.identity, second_file.identity};
    const scoreline::file_identity standard_output = scoreline::identity_of(STDOUT_FILENO);
    const scoreline::file_identity error_stream = scoreline::identity_of(STDERR_FILENO);
    refuse_writes_into(inputs, names, standard_output, error_stream);

    const bool named_output = argc == 4 && !is_standard_stream(argv[3]);
    const char* output_name = named_output ? argv[3] : "";
    // Opened again, in the folder its name was found in, where the name no longer leads to the
    // file opened when the list is written.
    const auto open_output = [&](bool again) {
        list = again ? open_list_again(list) : open_list(output_name);
        if (list.vanished)
            fail<messages::output_vanished>(message_name{output_name});
        if (list.error != 0)
            fail<messages::output_unopened>(message_name{output_name}, reason{list.error});
        // Checked as the file it turned out to be, so that a name that becomes a link to an
        // input between a check and the open destroys nothing.
        for (int i = 0; i < 2; ++i)
            if (scoreline::writes_into(list.identity, inputs[i]))
                fail<messages::output_is_input>(message_name{output_name}, message_name{names[i]});
        // The same file open twice would have the report or the warnings land in the list's old
        // file, or on top of the list; a refusal that went to the error stream would land there.
        if (scoreline::same_regular_file(list.identity, error_stream))
            fail_untold(exit_output);
        if (scoreline::same_regular_file(list.identity, standard_output))
            fail<messages::output_is_standard_output>(message_name{output_name});
    };
    if (named_output)
        open_output(false);

    // The list for a named output is kept in memory until the merge has ended well, and only then written.
    scoreline::text_output standard_out = scoreline::fd_output(STDOUT_FILENO);
    std::string list_text;
    scoreline::text_output list_output = scoreline::memory_output(list_text);
    merge_input first{scoreline::fd_input(first_file.fd)};
    merge_input second{scoreline::fd_input(second_file.fd)};
    // Each input ends at its last line break; a failed search for it is a failed read.
    scoreline::end_at_last_break(first.lines);
    scoreline::end_at_last_break(second.lines);
    merge_result result = merge(first, second, {named_output ? list_output : standard_out, standard_out});

    // What went to standard output goes out before any failure is told; when it cannot, that is
    // told first, since it may have failed before the merge met anything else.
    if (!scoreline::close_output(standard_out))
        result.end = merge_end::standard_output_failed;
    // The inputs are let go first: a run that writes one of them in place waits for that, and
    // the list's way needs their descriptors.
    ::close(first_file.fd);
    ::close(second_file.fd);
    list_result written;
    for (int turn = 0; result.end == merge_end::done && named_output; ++turn) {
        written = write_list(list, list_text, [&] {
            scoreline::tell<messages::waiting_for_output_lock>(message_name{output_name});
        }, lock_patience_ms);
        if (written.end != list_end::name_moved || turn == 100)
            break;
        open_output(true);
    }
    if (written.end != list_end::written)
        result.end = merge_end::list_failed;
    tell_end(result.end, names, first, second, standard_out, output_name, written);

    report(names, result);
    return exit_merged;
}

}  // namespace

// Memory for lines that runs out is told as a failed read of the input it was for; this is for
// the little else. The exception itself needs no memory that could be missing: the runtime
// keeps a pool of its own for it.
int main(int argc, char** argv)
{
    scoreline::start_tool(tallyjoin::tool);
    try {
        return merge_files(argc, argv);
    } catch (const std::bad_alloc&) {
        fail<messages::out_of_memory>(reason{ENOMEM});
    }
}
