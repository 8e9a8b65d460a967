// The read pass: a linekey for each line that begins with the version prefix, in file order.
#pragma once

#include "key_array.h"

#include <string_view>

namespace rollorder {

// Whether a line's first bytes are "3.4." or "3.3.": the read pass stops at the first line whose
// are not. Only these bytes are looked at, so a line of any length is judged at once.
bool has_version_prefix(std::string_view text);

// Takes the keys of a line read into `key`; false for a line without the version prefix, which
// ends the read pass. A key the scan does not reach is 0.
bool take_keys(std::string_view text, linekey& key);

enum class read_end { done, keys_full };

// The read pass over a whole file's content: stops at its end, at a last line without a line
// break, or at the first line without the version prefix; or when the key array cannot grow.
read_end read_keys(std::string_view content, key_array& array);

}  // namespace rollorder
