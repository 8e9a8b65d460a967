#include "output_pass.h"

#include "line_input.h"
#include "read_pass.h"

namespace rollorder {
namespace {

// The lines are visited in no order the hardware can guess: ask for them a few lines ahead.
constexpr std::size_t lines_ahead = 24;

void fetch_ahead(const char* line)
{
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 127);
}

}  // namespace

bool write_ranked(std::string_view content, const linekey* keys, std::size_t count, scoreline::text_output& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i + lines_ahead < count)
            fetch_ahead(content.data() + keys[i + lines_ahead].position);
        auto offset = static_cast<std::size_t>(keys[i].position);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line ||
            !still_the_line(text, keys[i]))
            return false;
        scoreline::put_line(out, text);
    }
    return true;
}

}  // namespace rollorder
