#include "read_pass.h"

#include <algorithm>
#include <iterator>

namespace rollorder {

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
        names += version_prefixes[i].substr(0, version_prefixes[i].size() - 1);
    }
    return names;
}

linekey key_of(std::string_view text, std::uint64_t position, std::uint64_t length)
{
    scoreline::log_fields fields;
    scoreline::scan_log(text, fields);
    // Made whole, never field by field in the array: a new page of it then takes one fault, not a
    // read and a write.
    return linekey{fields.score, fields.tiekey, position, length_in_key(length)};
}

ranking_end read_keys(std::string_view content, key_array& array, std::size_t offset)
{
    offset = std::min(offset, content.size());
    for (;;) {
        linekey* key = next_key(array);
        if (!key)
            return ranking_end::keys_full;
        // A stop line is known by its first bytes: the rest of it, however long, is never read.
        if (!has_version_prefix(content.substr(offset)))
            return ranking_end::done;
        const std::size_t start = offset;
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return ranking_end::done;
        *key = key_of(text, start, offset - start);
        ++array.count;
    }
}

}  // namespace rollorder
