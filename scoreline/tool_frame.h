// The frame both tools share: a failure told in pieces and the exit that follows it, and the
// texts of --help and --version written whole. Each tool's main keeps only its own decisions:
// its messages, its exit codes, and what it does before it ends.
#pragma once

#include "text_output.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace scoreline {

// Writes a failure to the error stream in pieces (text, a `shown` name, the `reason`), which
// needs no memory, and ends the run with `code`.
template <class... Pieces>
[[noreturn]] void exit_with_message(int code, Pieces... pieces)
{
    (write_error(pieces), ...);
    std::exit(code);
}

// Writes `text` to standard output whole and ends the run with `code`. A write that fails is told
// as "Can't write standard output" with its reason and `message_end`, and ends the run with
// `failure_code`.
[[noreturn]] void print_and_exit(std::string_view text, int code, int failure_code, std::string_view message_end);

// What --version prints: the tool's name, the project's and its version, on one line.
std::string version_line(std::string_view tool);

}  // namespace scoreline
