// The merge driver: primes both inputs, then moves on the input with the strictly higher current
// score (input 2 on equal scores) for at most 100 iterations.
#pragma once

#include "reader.h"

namespace tallyjoin {

constexpr int iteration_limit = 100;

enum class merge_end {
    finished,      // both inputs at their end, or the iteration limit reached
    read_failed,   // an input's read failed (see its `failed`)
    write_failed,  // the output or standard output failed (see their `error`)
};

struct merge_result {
    merge_end end = merge_end::finished;
    input_counts first;
    input_counts second;
};

merge_result merge(merge_input& first, merge_input& second, merge_streams streams);

}  // namespace tallyjoin
