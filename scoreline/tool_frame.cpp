/*
 * Keeps the one description of the running tool, set by start_tool before the other functions are
 * used, and ends the run for --help and --version with their text written out.
 */
#include "tool_frame.h"
#include "tool_files.h"

#include <cstring>
#include <unistd.h>

namespace scoreline {
namespace {

tool_description tool{"", EXIT_FAILURE, "\n"};

}  // namespace

void start_tool(const tool_description& description)
{
    // The copy holds views, so the characters behind `name` and `message_end` must live until the
    // last message.
    tool = description;
    hold_standard_descriptors();
    fail_writes_past_size_limit();
}

const tool_description& this_tool() { return tool; }

void print_and_exit(std::string_view text, int code)
{
    text_output out = fd_output(STDOUT_FILENO);
    put(out, text);
    // The result of put is not looked at; a failed write shows here, before the exit code is
    // settled.
    if (!close_output(out))
        exit_with_text(code != 0 ? code : tool.failure_code, "Can't write standard output{reason}", reason{out.error});
    std::exit(code);
}

void answer_help_and_version(int argc, char** argv, std::string (*help_text)())
{
    if (argc < 2)
        return;
    if (std::strcmp(argv[1], "--help") == 0)
        print_and_exit(help_text(), 0);
    if (std::strcmp(argv[1], "--version") == 0)
        print_and_exit(std::string(tool.name) + " (Murkdelve score tools) " SCORE_TOOLS_VERSION "\n", 0);
}

bool is_standard_stream(const char* name) { return std::strcmp(name, "-") == 0; }

}  // namespace scoreline
