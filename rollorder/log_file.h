// Both passes over the log file. A regular file is mapped whole where it can be, and both passes
// are then guarded against its being cut short or failing to read while it is mapped (which the
// system reports as SIGBUS on access). A file that cannot be mapped (one that tells a size of 0,
// as files made up by the system do, or one larger than the address space left) is read through
// a buffer, and each line is read again at its position for output. Any other log (a pipe, a
// FIFO, a device) is copied first into a file that can be read twice.
#pragma once

#include "key_array.h"
#include "ranking_end.h"
#include "text_output.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace rollorder {

struct change_watch;

// Where the log is: open on `fd`; a regular file, read from `start` (where standard input
// stood) up to the `size` it has now, as lines the game adds while it is ranked are left for the
// next run; any other log copied into `directory`.
struct log_source {
    int fd;
    bool regular;
    std::uint64_t start;
    std::uint64_t size;  // 0: a size the file does not tell, read to its end
    const char* directory;
};

// Ranks the log into `out` and closes `out`.
ranking_result rank(const log_source& log, scoreline::text_output& out);

// The ways, apart for the tests.
// The first `size` bytes of `fd`, mapped for the rest of the process; none when they cannot be,
// a size that does not fit the address space or a key's position among them.
std::optional<std::string_view> map_log(int fd, std::uint64_t size);
// Both passes over a mapped log, from `start`. Without a `watch`, every line is checked again as
// it goes out.
step_result rank_mapped(int fd, std::string_view file, std::uint64_t start, key_array& keys,
                        scoreline::text_output& out, change_watch* watch = nullptr);
// Both passes through a buffer, from `start` up to `size` (0: to the end).
step_result rank_unmapped(int fd, std::uint64_t start, std::uint64_t size, key_array& keys,
                          scoreline::text_output& out, change_watch* watch = nullptr);

}  // namespace rollorder
