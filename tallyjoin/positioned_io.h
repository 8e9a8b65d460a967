// Reads and writes at an offset, whole, through interrupted and partial calls.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tallyjoin {

// 0, or the errno of the call that failed (EIO for a write that took nothing).
int write_all_at(int fd, std::string_view bytes, off_t at);

// Fills `bytes` from `at`: 0, or the errno of the call that failed (EIO where the file ends first).
int read_all_at(int fd, std::string& bytes, off_t at);

}  // namespace tallyjoin
