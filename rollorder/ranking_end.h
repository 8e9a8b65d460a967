// How a step of the ranking ended, and so the run: every step gives one of these, and main reads
// the last one in one place.
#pragma once

#include <cstdint>

namespace rollorder {

enum class ranking_end {
    done,           // the step did all it had to; after the output pass, every line was written
    unreadable,     // a read of the log failed
    changed,        // the log changed while it was ranked
    keys_full,      // the key array could not grow
    out_of_memory,  // a line, or the sort's working block, did not fit the memory left
    copy_failed,    // the copy of a log that cannot be read twice could not be made or filled
    write_failed,   // a write, flush or close of standard output failed
};

// How a step ended, with its cause: the errno of a failed read, copy or write (0 where none was
// told, and for every other end).
struct step_result {
    ranking_end end = ranking_end::done;
    int error = 0;
};

struct ranking_result {
    ranking_end end = ranking_end::done;
    std::int64_t capacity = 0;  // what the key array asked for, when it could not grow
    int error = 0;              // errno of a failed copy, read or write
};

}  // namespace rollorder
