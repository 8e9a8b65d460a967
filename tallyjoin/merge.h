// The merge driver: primes both inputs, then moves on the input with the strictly higher current
// score (input 2 on equal scores) for at most `list_length` iterations, each of which writes at
// most one line.
#pragma once

#include "reader.h"

namespace tallyjoin {

// The longest list a merge writes: one line at most for each iteration of the merge loop. The
// help text, the man page and the fuzz check take it from here.
constexpr int list_length = 100;

// How a run of the merge ends, and so the run: main reads it in one place.
enum class merge_end {
    done,                    // both inputs at their end, or `list_length` iterations made
    first_unreadable,        // a read of input 1 failed, or a line of it outgrew the memory
    second_unreadable,       // the same for input 2
    out_of_memory,           // the held list outgrew the memory
    standard_output_failed,  // a write to standard output failed (the list or the warnings)
    list_failed,             // the named output could not be written whole
};

struct merge_result {
    merge_end end = merge_end::done;
    input_counts first;
    input_counts second;
};

merge_result merge(merge_input& first, merge_input& second, merge_streams streams);

}  // namespace tallyjoin
