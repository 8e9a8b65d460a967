#include "read_pass.h"

namespace rollorder {

void take_keys(std::string_view text, linekey& key)
{
    scoreline::log_fields fields;
    scoreline::scan_log(text, fields);
    key.score = fields.score;
    key.tiekey = fields.tiekey;
}

read_end read_keys(std::string_view content, key_array& array)
{
    std::size_t offset = 0;
    for (;;) {
        linekey* key = next_key(array);
        if (!key)
            return read_end::keys_full;
        // A stop line is known by its first bytes: the rest of it, however long, is never read.
        if (!has_version_prefix(content.substr(offset)))
            return read_end::done;
        const std::size_t start = offset;
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return read_end::done;
        // Written whole: a new page of the array then takes one fault, not a read and a write.
        linekey taken;
        taken.position = start;
        taken.length = held_length(offset - start);
        take_keys(text, taken);
        *key = taken;
        ++array.count;
    }
}

}  // namespace rollorder
