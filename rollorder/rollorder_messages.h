// What rollorder is to the frame, its exit codes, and its table of messages: every failure it
// tells, one row each, in the order its man page lists them (DIAGNOSTICS, made from these rows).
// A new failure is a row here and its test.
#pragma once

#include "tool_frame.h"

namespace rollorder {

enum exit_code { exit_ranked = 0, exit_failure = 1 };

// Its messages end without a line break.
inline constexpr scoreline::tool_description tool{"rollorder", exit_failure, ""};

namespace messages {

inline constexpr scoreline::message log_unopened{
    exit_failure, "Can't open {name}{reason}",
    "The file is missing, unreadable or a directory, or it is standard input and that is closed."};
inline constexpr scoreline::message copy_failed{
    exit_failure, "Can't copy {name} into {directory}{reason}",
    "The copy of a log that cannot be read twice could not be made or filled (no space left, the "
    "directory missing or not writable); nothing is written."};
inline constexpr scoreline::message log_unreadable{
    exit_failure, "Can't read {name}{reason}",
    "Reading the file failed."};
inline constexpr scoreline::message log_changed{
    exit_failure, "{name} changed while it was ranked",
    "The file was rewritten, rotated or cut short while it was ranked (see A LOG THAT CHANGES)."};
inline constexpr scoreline::message standard_output_is_log{
    exit_failure, "Standard output is {name}",
    "Standard output is the log itself, or the FIFO it comes from; nothing is written."};
inline constexpr scoreline::message keys_full{
    exit_failure, "Can't allocate enough memory for {n} records!{reason}",
    "The key array could not grow to n entries; nothing is written."};
inline constexpr scoreline::message out_of_memory{
    exit_failure, "Can't allocate enough memory for {name}{reason}",
    "A line of the file is too long for the memory left, or the ranking could not get its working "
    "memory; nothing is written."};
inline constexpr scoreline::message standard_output_unwritten{
    exit_failure, "Can't write standard output{reason}",
    "A write, flush or close of standard output failed, or a write went past the file-size limit "
    "(ulimit -f)."};

}  // namespace messages
}  // namespace rollorder
