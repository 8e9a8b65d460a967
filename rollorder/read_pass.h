// The read pass: a linekey for each line that begins with the version prefix, in file order.
#pragma once

#include "key_array.h"
#include "line_input.h"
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

// The key of a line that has the version prefix, standing at `position` with `length` bytes
// including its break. A key the scan does not reach is 0.
linekey key_of(std::string_view text, std::uint64_t position, std::uint64_t length);

// Whether a line read again for output is still the line the read pass saw: it has the version
// prefix and the score of `key`. The score alone is compared, not the tiekey as well: scanning
// both again costs a fifth of the run, the score alone 4 to 8%.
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

enum class buffered_read_end { done, keys_full, read_failed };

// Where a line read through a buffer is to be found again: its position and its length with its
// break.
struct line_place {
    std::uint64_t position;
    std::uint64_t length;
};

// The same read pass through a buffer. Each line taken gets the place that `place(text, start,
// end)` gives it, the line standing from `start` to `end` in the input, its break included.
template <class Place>
buffered_read_end read_keys(scoreline::line_input& in, key_array& array, Place place)
{
    for (;;) {
        linekey* key = next_key(array);
        if (!key)
            return buffered_read_end::keys_full;
        // A stop line is known by its first bytes: the rest of it, however long, is never read.
        std::string_view text;
        if (!scoreline::peek(in, 4, text))
            return buffered_read_end::read_failed;
        if (!has_version_prefix(text))
            return buffered_read_end::done;
        const std::int64_t start = scoreline::next_position(in);
        switch (scoreline::read_line(in, text)) {
        case scoreline::read_status::line: {
            const line_place at = place(text, start, scoreline::next_position(in));
            // Lines start so far in only after more of them, or a longer one, than memory holds.
            if (at.position >= position_limit)
                return buffered_read_end::keys_full;
            *key = key_of(text, at.position, at.length);
            ++array.count;
            break;
        }
        case scoreline::read_status::error:
            return buffered_read_end::read_failed;
        case scoreline::read_status::unterminated:
        case scoreline::read_status::end:
            return buffered_read_end::done;
        }
    }
}

}  // namespace rollorder
