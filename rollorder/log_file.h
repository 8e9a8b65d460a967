// Both passes over the log file. A file is mapped whole where it can be, and both passes are
// then guarded against its being cut short or failing to read while it is mapped (which the
// system reports as SIGBUS on access). A file that cannot be mapped (one that tells a size of 0,
// as files made up by the system do, or one larger than the address space left) is read through
// a buffer, and each line is read again at its position for output.
#pragma once

#include "key_array.h"
#include "text_output.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace rollorder {

enum class ranking_end { written, unreadable, changed, keys_full, out_of_memory, write_failed };

struct ranking_result {
    ranking_end end;
    std::int64_t capacity;  // what the key array asked for, when it could not grow
};

// Ranks the regular file open on `fd`, of `size` bytes as the system tells, into `out`.
ranking_result rank_log(int fd, std::uint64_t size, scoreline::text_output& out);

// The same for a file of `size` bytes whose keys were taken as it was written (a copy): the sort
// and the output pass.
ranking_result rank_read(int fd, std::uint64_t size, key_array& keys, scoreline::text_output& out);

// The two ways, apart for the tests.
// The first `size` bytes of `fd`, mapped for the rest of the process; none when they cannot be,
// a size that does not fit the address space or a key's position among them.
std::optional<std::string_view> map_log(int fd, std::uint64_t size);
ranking_result rank_mapped(int fd, std::string_view file, scoreline::text_output& out);
ranking_result rank_unmapped(int fd, scoreline::text_output& out);

}  // namespace rollorder
