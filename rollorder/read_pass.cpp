/*
 * Turns log text into linekeys: key_of scans one line, and read_keys runs the shared take_keys
 * loop over content held in memory.
 */
#include "read_pass.h"

#include <iterator>

namespace rollorder {

// has_version_prefix copies four bytes unchecked: a shorter prefix would be read past its end.
static_assert([] {
    for (std::string_view prefix : version_prefixes)
        if (prefix.size() != 4)
            return false;
    return true;
}(), "a version prefix is four bytes, compared as one word");

std::string version_names()
{
    std::string names;
    constexpr std::size_t count = std::size(version_prefixes);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            names += i + 1 == count ? " or " : ", ";
        // Drops the fourth byte, so "3.4." is named "3.4".
        names += version_prefixes[i].substr(0, version_prefixes[i].size() - 1);
    }
    return names;
}

linekey key_of(std::string_view text)
{
    scoreline::log_fields fields;
    scoreline::scan_log(text, fields);
    // The zeros stand until take_keys sets position and length.
    return linekey{fields.score, fields.tiekey, 0, 0};
}

ranking_end read_keys(std::string_view content, key_array& array, std::size_t offset)
{
    content_lines lines{content, offset};
    return take_keys(lines, array);
}

}  // namespace rollorder
