// The read pass: a linekey for each line that begins with the version prefix, in file order.
#pragma once

#include "key_array.h"

#include "scanner.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace rollorder {

// Whether a line's first bytes are "3.4." or "3.3.": the read pass stops at the first line whose
// are not. Only these bytes are looked at, so a line of any length is judged at once.
inline bool has_version_prefix(std::string_view text)
{
    if (text.size() < 4)
        return false;
    std::uint32_t first, v34, v33;
    std::memcpy(&first, text.data(), 4);
    std::memcpy(&v34, "3.4.", 4);
    std::memcpy(&v33, "3.3.", 4);
    return first == v34 || first == v33;
}

// Takes the keys of a line read into `key`; false for a line without the version prefix, which
// ends the read pass. A key the scan does not reach is 0.
bool take_keys(std::string_view text, linekey& key);

// Whether a line read again for output is still the line the read pass saw: it has the version
// prefix and the score of `key`. The score alone is compared, not the tiekey as well: scanning
// both again costs a fifth of the run, the score alone a twentieth.
inline bool still_the_line(std::string_view text, const linekey& key)
{
    std::int32_t score = 0;
    scoreline::scan_log_score(text, score);
    return has_version_prefix(text) && score == key.score;
}

enum class read_end { done, keys_full };

// The read pass over a whole file's content: stops at its end, at a last line without a line
// break, or at the first line without the version prefix; or when the key array cannot grow.
read_end read_keys(std::string_view content, key_array& array);

}  // namespace rollorder
