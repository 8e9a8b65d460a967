// What tallyjoin is to the frame, its exit codes, and its table of messages: every failure it
// tells, one row each, in the order its man page lists them (DIAGNOSTICS, made from these rows).
// A new failure is a row here and its test.
#pragma once

#include "tool_frame.h"

namespace tallyjoin {

// A script that runs the tool sees these values as its exit status, so renumbering one changes
// what that script reads. The enum is unscoped, so its values convert to int without a cast.
enum exit_code { exit_merged = 0, exit_usage = 1, exit_input = 2, exit_output = 4 };

inline constexpr scoreline::tool_description tool{"tallyjoin", exit_output, "\n"};

namespace messages {

// Each row below has the same order: exit status, the text told, then the longer explanation. The
// text has no space or colon before {reason}, so whatever fills it must bring its own separator.
inline constexpr scoreline::message input_unopened{
    exit_input, "Can't open input file {name}{reason}",
    "An input is missing, unreadable or a directory, or it is standard input and that is closed."};
// run_goes_on stands where other rows carry an exit code: this is a notice about a wait, not a
// failure.
inline constexpr scoreline::message waiting_for_lock{
    scoreline::run_goes_on, "Waiting for another program's lock on input file {name}",
    "Another program holds the input locked whole for more than a second; it is merged once the "
    "lock is let go, and Ctrl-C ends the wait."};
inline constexpr scoreline::message waiting_for_output_lock{
    scoreline::run_goes_on, "Waiting for another program's lock on output file {name}",
    "Another program holds the named output locked (a run of tallyjoin writing it, or a reader) "
    "for more than a second; the list is written once the lock is let go, and Ctrl-C ends the wait."};
// `lue` returns -1 both at a plain end and after a failed read, so only merge_input::failed
// separates this case from a finished input. A line too long for memory also lands there, with
// ENOMEM as its error.
inline constexpr scoreline::message input_unreadable{
    exit_input, "Can't read input file {name}{reason}",
    "Reading an input failed, or one of its lines is too long for the memory left; what was merged "
    "before it has been written to standard output, and a named output is left as it was."};
inline constexpr scoreline::message inputs_both_standard{
    exit_input, "Input files 1 and 2 are both standard input",
    "Both inputs are given as -; one stream cannot be read as both inputs."};
// Both places are spelled {name}, so only their position tells the two inputs apart.
inline constexpr scoreline::message inputs_one_stream{
    exit_input, "Input files {name} and {name} are one stream",
    "The inputs are one pipe, FIFO or socket, by whatever names; one stream cannot be read as both "
    "inputs."};
// Status 2 therefore does not prove that an input was at fault.
inline constexpr scoreline::message out_of_memory{
    exit_input, "Can't allocate enough memory{reason}",
    "Memory ran out; a named output is left as it was."};
inline constexpr scoreline::message output_unopened{
    exit_output, "Can't open output file {name}{reason}",
    "The output cannot be opened, or a look-up of its name or of a link on the way to its target "
    "failed."};
// This has to be found before the output is opened with truncation, which would destroy the
// input's lines before they are read. The first {name} is the output, the second the input.
inline constexpr scoreline::message output_is_input{
    exit_output, "Output file {name} is input file {name}",
    "The output would overwrite an input; nothing is written or emptied."};
inline constexpr scoreline::message standard_output_is_input{
    exit_output, "Standard output is input file {name}",
    "Standard output would overwrite an input; nothing is written or emptied."};
inline constexpr scoreline::message output_is_standard_output{
    exit_output, "Output file {name} is standard output",
    "The output is the same file as standard output; nothing is written to it."};
// The text does not say which step failed; many share this row, and {reason} is the only clue
// told.
inline constexpr scoreline::message output_unwritten{
    exit_output, "Can't write output file {name}{reason}",
    "A write, sync, rename, flush or close of the named output failed, the new file for the list "
    "could not be made in its folder (for a name that does not exist yet, nothing is made before "
    "the merge has ended; for a file that exists, a folder the user may not write takes the list "
    "in place instead), or a write went past the file-size limit; the output then holds its old "
    "list, except where a close after a write in place or direct fails."};
// There is no {reason} here, because the condition is a missing name rather than a failed call
// with an errno.
inline constexpr scoreline::message output_vanished{
    exit_output, "Output file {name} vanished while it was written",
    "The output's file, or its folder, was removed while the run wrote it (the file opened has no "
    "name left, and none has taken it): the list has nowhere to go, and nothing of it is left."};
// The old list must be read before the first write in place, since overwriting destroys the only
// copy.
inline constexpr scoreline::message old_list_unreadable{
    exit_output, "Can't read output file {name} to keep its old list{reason}",
    "The named output must be written in place (see THE NAMED OUTPUT), and the user may write it "
    "but not read it: its old list could not be put back should a step fail, so nothing is "
    "written; it holds its old list."};
// Status 4 comes with the new list already in place here, so a caller must not take 4 to mean that
// the old list is still there.
inline constexpr scoreline::message folder_not_synced{
    exit_output, "Output file {name} holds the new list, but its folder could not be synced{reason}",
    "The new list has its name, but the sync of its folder failed, so the rename may not outlast a "
    "power loss. A folder that cannot be opened for its sync, or a file system that syncs no "
    "folders, is no failure."};
// The row's own status is 4; for the usage text the status is exit_usage, so this field alone does
// not settle how the run ends.
inline constexpr scoreline::message standard_output_unwritten{
    exit_output, "Can't write standard output{reason}",
    "A write, flush or close of standard output failed, or a write went past the file-size limit "
    "(standard output is closed at the end, so that a failure told only then is not lost). When "
    "standard output fails as well as an input, the failed standard output is told. When it is the "
    "usage text that cannot be written, the exit status is 1 instead."};

}  // namespace messages
}  // namespace tallyjoin
