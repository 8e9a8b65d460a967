#include "ranking.h"

#include "line_input.h"
#include "scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace rollorder {

linekey* varaa(linekey* keys, std::int64_t& capacity)
{
    capacity += growth_step;
    // realloc can extend a large block in place, so growth does not copy the whole array.
    void* grown = std::realloc(keys, static_cast<std::size_t>(capacity) * sizeof(linekey));
    if (!grown) {
        scoreline::write_error("Can't allocate enough memory for " + std::to_string(capacity) +
                               " records!");
        _exit(1);
    }
    return static_cast<linekey*>(grown);
}

int vertaa(const linekey& first, const linekey& second)
{
    if (first.score != second.score)
        return first.score > second.score ? -1 : 1;
    if (first.tiekey != second.tiekey)
        return first.tiekey < second.tiekey ? -1 : 1;
    return 0;
}

namespace {

bool has_version_prefix(std::string_view text)
{
    return text.substr(0, 4) == "3.4." || text.substr(0, 4) == "3.3.";
}

}  // namespace

void read_keys(std::string_view content, key_array& array)
{
    std::size_t offset = 0;
    for (;;) {
        // The array grows before every read, so the entry for the next line always exists.
        if (array.count >= array.capacity)
            array.keys = varaa(array.keys, array.capacity);
        linekey& key = array.keys[array.count];
        key.position = static_cast<std::int64_t>(offset);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line ||
            !has_version_prefix(text))
            return;
        scoreline::log_fields fields;  // a key the scan does not reach is 0
        scoreline::scan_log(text, fields);
        key.score = fields.score;
        key.tiekey = fields.tiekey;
        ++array.count;
    }
}

void rank_keys(key_array& array)
{
    // Positions rise in file order, so breaking ties by position is a stable sort by vertaa.
    std::sort(array.keys, array.keys + array.count, [](const linekey& a, const linekey& b) {
        int order = vertaa(a, b);
        return order < 0 || (order == 0 && a.position < b.position);
    });
}

bool write_ranked(std::string_view content, const key_array& array, scoreline::text_output& out)
{
    for (std::int64_t i = 0; i < array.count; ++i) {
        auto offset = static_cast<std::size_t>(array.keys[i].position);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return false;
        scoreline::put(out, text);
        scoreline::put(out, "\n");
    }
    return true;
}

}  // namespace rollorder
