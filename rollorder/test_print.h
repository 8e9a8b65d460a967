// How a failing test names a step's end: by its name, not its number.
#pragma once

#include "ranking_end.h"

#include <ostream>

namespace rollorder {

inline void PrintTo(ranking_end end, std::ostream* out)
{
    static const char* const names[] = {"done", "unreadable", "changed", "keys_full", "out_of_memory",
                                        "copy_failed", "write_failed"};
    *out << names[static_cast<int>(end)];
}

}  // namespace rollorder
