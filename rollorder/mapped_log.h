// The log file mapped whole, and both passes over it guarded against the file being cut short or
// failing to read while it is mapped (which the system reports as SIGBUS on access).
#pragma once

#include "text_output.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace rollorder {

// The first `size` bytes of `fd`, mapped for the rest of the process; empty when size is 0.
std::optional<std::string_view> map_log(int fd, std::size_t size);

enum class ranking_end { written, unreadable, changed, write_failed };

// Reads the keys of the mapped `file`, ranks them and writes the lines to `out`.
ranking_end rank_mapped(int fd, std::string_view file, scoreline::text_output& out);

}  // namespace rollorder
