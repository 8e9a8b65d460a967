#include "tool_frame.h"

#include <unistd.h>

namespace scoreline {

void print_and_exit(std::string_view text, int code, int failure_code, std::string_view message_end)
{
    text_output out = fd_output(STDOUT_FILENO);
    put(out, text);
    if (!close_output(out))
        exit_with_message(failure_code, "Can't write standard output", reason{out.error}, message_end);
    std::exit(code);
}

std::string version_line(std::string_view tool)
{
    return std::string(tool) + " (Murkdelve score tools) " SCORE_TOOLS_VERSION "\n";
}

}  // namespace scoreline
