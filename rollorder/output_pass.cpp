#include "output_pass.h"

#include "line_input.h"
#include "read_pass.h"

namespace rollorder {
namespace {

// The lines are visited in no order the hardware can guess: ask for them a few lines ahead, the
// first 128 bytes and the line's last byte, without a branch on the length. A line of a real log
// may well reach a fourth 64-byte block, whose miss would stall the pass.
constexpr std::size_t lines_ahead = 32;

void fetch_ahead(const char* line, const linekey& key)
{
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 127);
    __builtin_prefetch(line + (key.length ? key.length - 1 : 127));
}

// The line of `key` in `content`: where its length is held, it must still end there with a line
// break; a line too long for its length to be held is searched to its end.
bool line_of(std::string_view content, const linekey& key, std::string_view& text)
{
    std::size_t offset = key.position;
    if (key.length == 0)
        return scoreline::split_line(content, offset, text) == scoreline::read_status::line;
    const std::size_t line_feed = offset + key.length - 1;
    if (line_feed >= content.size() || content[line_feed] != '\n')
        return false;
    text = scoreline::line_text(content.data() + offset, content.data() + line_feed);
    return true;
}

}  // namespace

bool write_ranked(std::string_view content, const linekey* keys, std::size_t count, scoreline::text_output& out)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i + lines_ahead < count)
            fetch_ahead(content.data() + keys[i + lines_ahead].position, keys[i + lines_ahead]);
        std::string_view text;
        if (!line_of(content, keys[i], text) || !still_the_line(text, keys[i]))
            return false;
        scoreline::put_line(out, text);
    }
    return true;
}

}  // namespace rollorder
