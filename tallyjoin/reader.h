// The entry reader: settles an input's pending line (writes it, refuses it by the per-name quota,
// or leaves it when it fails the write test), then reads on to the next acceptable line.
#pragma once

#include "line_input.h"
#include "scanner.h"
#include "text_output.h"

#include <array>
#include <cstdint>
#include <string>

namespace tallyjoin {

// One row of the quota table. A row is free while its code is empty.
struct quota_row {
    std::string name;
    std::string code;
    std::int32_t count = 0;  // lines of this pairing that came up for writing
};

// The quota table (`taulu` where a merge holds it): how many lines of each pairing of name and
// code came up for writing. The first `own_rows` rows hold one pairing each; the last row is the
// overflow row, one shared quota for every pairing that found no row of its own. Its size is a
// rule of its own: that `own_rows` + 1 is the list length too is no tie between them.
struct quota_table {
    static constexpr std::size_t own_rows = 99;
    std::array<quota_row, own_rows + 1> rows;
};

constexpr std::int32_t quota = 3;

struct input_counts {
    std::int32_t selected = 0;
    std::int32_t smaller_passed = 0;
    std::int32_t identical_passed = 0;
};

struct merge_input {
    scoreline::line_input lines;
    bool at_end = false;  // set by the read that meets the end, or by a failed read
    bool failed = false;  // a read failed; lines.error holds why
};

// Where a call writes: selected lines to `output`, version warnings to `warnings` (standard
// output, which may be the same stream).
struct merge_streams {
    scoreline::text_output& output;
    scoreline::text_output& warnings;
};

// `lue`: reads the next entry.
// Moves `in` on by one entry and returns the score of its new pending line, 0 when that line drew
// the version warning, or -1 at the end of the input. `line` holds the pending line between calls
// (empty: none yet); `other` is the other input's line, for the duplicate check.
std::int32_t lue(merge_input& in, std::string& line, merge_streams streams, input_counts& counts,
                 const std::string& other, quota_table& taulu);

}  // namespace tallyjoin
