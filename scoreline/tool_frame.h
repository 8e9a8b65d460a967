// The frame both tools share: what a tool is (its name, the exit code of the frame's own
// failures, the end of its messages), set once at its start; a failure told from a row of the
// tool's table of messages and the exit that follows it; the command line's common forms; and the
// texts of --help and --version written whole. Each tool's main keeps only its own decisions.
#pragma once

#include "text_output.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace scoreline {

struct tool_description {
    std::string_view name;         // as --version shows it
    int failure_code;              // a help or version text that cannot be written ends with this
    std::string_view message_end;  // written after every failure message: "\n", or "" for none
};

// Sets what the tool is, for the rest of the run, and readies the standard descriptors: a closed
// one is held so that no file the tool opens takes its place, and a write past the file-size limit
// fails and is told instead of ending the run by the signal.
void start_tool(const tool_description& tool);
const tool_description& this_tool();

// One row of a tool's table of messages: a failure, its exit code, and the man page's word on
// when it comes. Each `{word}` of the text is a hole for a piece given when the failure is told
// (a `message_name`, a number as text, or for `{reason}` the system's `reason`); the man page shows
// the word in its place. The man page's list of messages is made from the rows at configure time,
// so each row must stand as `inline constexpr scoreline::message NAME{CODE, "TEXT", "ENTRY"};`
// (line breaks free after the brace and between the strings, the entry's literal continued by
// others right after it), with no quote or semicolon inside a string.
struct message {
    int code;
    std::string_view text;
    std::string_view entry;
};

constexpr std::size_t holes(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += c == '{';
    return count;
}

// The code of a row that tells something and lets the run go on (a wait, say): no exit follows.
inline constexpr int run_goes_on = -1;

// Writes `text` to the error stream, each hole filled by the next piece, then the tool's message
// end, in pieces that need no memory.
template <class... Pieces>
void write_text(std::string_view text, Pieces... pieces)
{
    [[maybe_unused]] const auto fill = [&text](auto piece) {
        const std::size_t hole = text.find('{');
        write_error(text.substr(0, hole));
        text.remove_prefix(text.find('}', hole) + 1);
        write_error(piece);
    };
    (fill(pieces), ...);
    write_error(text);
    write_error(this_tool().message_end);
}

// `write_text`, then the end of the run with `code`.
template <class... Pieces>
[[noreturn]] void exit_with_text(int code, std::string_view text, Pieces... pieces)
{
    write_text(text, pieces...);
    std::exit(code);
}

// Tells the failure of `row`, its holes filled by `pieces`, and ends the run with its code.
template <const message& row, class... Pieces>
[[noreturn]] void exit_with_message(Pieces... pieces)
{
    static_assert(holes(row.text) == sizeof...(Pieces), "a piece for each hole of the message");
    static_assert(row.code != run_goes_on, "a row that ends the run");
    exit_with_text(row.code, row.text, pieces...);
}

// Tells `row`, a row of `run_goes_on`, and lets the run go on.
template <const message& row, class... Pieces>
void tell(Pieces... pieces)
{
    static_assert(holes(row.text) == sizeof...(Pieces), "a piece for each hole of the message");
    static_assert(row.code == run_goes_on, "a row that lets the run go on");
    write_text(row.text, pieces...);
}

// Writes `text` to standard output whole and ends the run with `code`. A write that fails is told
// as "Can't write standard output" with its reason; a text that is itself a failure (a usage text,
// `code` not 0) keeps its code, any other ends with the tool's failure code.
[[noreturn]] void print_and_exit(std::string_view text, int code);

// The command line's common forms: a first argument of --help writes `help_text()` and ends the
// run, one of --version the tool's name, the project's and its version; either with exit code 0.
// Files of these names are reached as ./--help, ./--version.
void answer_help_and_version(int argc, char** argv, std::string (*help_text)());

// Whether a file argument is `-`, the standard stream of its place (input or output).
bool is_standard_stream(const char* name);

}  // namespace scoreline
