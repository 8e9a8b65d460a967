// A log that cannot be read twice (a pipe, a FIFO, a device) is copied once into an unlinked
// temporary file, which is then ranked as any log is. Only the lines the read pass would take go
// into the copy, each as it stood in the log, so junk after the log costs no disk either.
#pragma once

#include "key_array.h"
#include "ranking_end.h"

#include <cstdint>

namespace rollorder {

struct log_copy {
    int fd = -1;             // the copy, open for reading; -1 unless `end` is done
    std::uint64_t size = 0;  // bytes of whole lines in it
    ranking_end end = ranking_end::done;
    int error = 0;  // errno of the failure
};

// Copies the log open on `from` into a file in `directory` that has no name, so that it is gone
// when the process ends however it ends, and takes the keys of its lines on the way, with their
// positions in the copy: the read pass, done as the copy is written.
log_copy copy_log(int from, const char* directory, key_array& keys);

}  // namespace rollorder
