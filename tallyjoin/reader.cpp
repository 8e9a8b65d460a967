#include "reader.h"

#include <cerrno>
#include <new>

namespace tallyjoin {
namespace {

using scoreline::read_status;

bool same_pairing(const quota_row& row, const scoreline::record_fields& fields)
{
    return row.name == fields.name && row.code == fields.code;
}

// Only rows in use are compared: a line scanned without a code must not match a free row, whose
// count would then grow while it stays free and so close the table to every new pairing.
quota_row& write_lookup(quota_table& taulu, const scoreline::record_fields& fields)
{
    for (std::size_t i = 0; i < quota_table::own_rows; ++i) {
        const quota_row& row = taulu.rows[i];
        if (row.code.empty())
            break;
        if (same_pairing(row, fields))
            return taulu.rows[i];
    }
    return taulu.rows.back();
}

quota_row& read_lookup(quota_table& taulu, const scoreline::record_fields& fields)
{
    for (std::size_t i = 0; i < quota_table::own_rows; ++i) {
        quota_row& row = taulu.rows[i];
        if (row.code.empty() || same_pairing(row, fields))
            return row;
    }
    return taulu.rows.back();
}

// Trailing white space goes, but the first six characters always stay.
void trim(std::string& line)
{
    std::size_t size = line.size();
    while (size > 6 && scoreline::is_space(static_cast<unsigned char>(line[size - 1])))
        --size;
    line.resize(size);
}

bool passes_write_test(const scoreline::record_fields& f)
{
    return f.score > 0 && f.major == 3 && f.minor > 2;
}

bool foreign_version(const scoreline::record_fields& f) { return f.major != 3 || f.minor > 4; }

std::int32_t settle_and_read(merge_input& in, std::string& line, merge_streams streams,
                             input_counts& counts, const std::string& other, quota_table& taulu)
{
    scoreline::record_fields fields;
    if (in.at_end)
        return -1;

    if (!line.empty()) {
        scoreline::scan_record(line, fields);
        if (passes_write_test(fields)) {
            quota_row& row = write_lookup(taulu, fields);
            // The pairing is charged whether or not the line goes out.
            if (row.count++ >= quota) {
                ++counts.smaller_passed;
            } else {
                scoreline::put_line(streams.output, line);
                ++counts.selected;
            }
        }
    }

    for (;;) {
        std::string_view text;
        switch (scoreline::read_line(in.lines, text)) {
        case read_status::line:
            break;
        case read_status::error:
            in.failed = true;
            [[fallthrough]];
        case read_status::partial:  // never without a limit to what is held
        case read_status::unterminated:
            // A final line without its break is never used, not even for the duplicate check.
        case read_status::end:
            in.at_end = true;
            return -1;
        }
        line.reserve(text.size() + 1);
        line.assign(text);
        line.push_back('\n');
        scoreline::scan_record(line, fields);

        if (foreign_version(fields)) {
            scoreline::put(streams.warnings, "Not a 3.3 version scorefile!\n");
            scoreline::put(streams.warnings, line);
            scoreline::put(streams.warnings, "\n");
            fields.score = 0;
        }

        quota_row& row = read_lookup(taulu, fields);
        if (row.count >= quota) {
            ++counts.smaller_passed;
            continue;
        }
        trim(line);
        if (line == other) {
            ++counts.identical_passed;
            continue;
        }
        if (row.count == 0) {
            row.name = fields.name;
            row.code = fields.code;
        }
        return fields.score;
    }
}

}  // namespace

// A line too long for the memory left cannot be read whole: that ends the input as a failed read.
std::int32_t lue(merge_input& in, std::string& line, merge_streams streams, input_counts& counts,
                 const std::string& other, quota_table& taulu)
{
    try {
        return settle_and_read(in, line, streams, counts, other, taulu);
    } catch (const std::bad_alloc&) {
        in.lines.error = ENOMEM;
        in.failed = true;
        in.at_end = true;
        return -1;
    }
}

}  // namespace tallyjoin
