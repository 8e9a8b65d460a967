// The merge over two inputs held in memory (the first byte says where the first ends): at most
// `list_length` lines out, each an input line trimmed; no pairing of name and code out more than
// `quota` times when every line has all its fields and its comma; the selected counts add up.
#include "check.h"
#include "line_input.h"
#include "merge.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tallyjoin;

namespace {

// The lines of an input as the merger sees them, and whether each has every field and a comma.
struct input_lines {
    std::set<std::string> trimmed;
    bool all_whole = true;
};

input_lines lines_of(std::string_view input)
{
    input_lines result;
    const std::string_view content = scoreline::without_end_marker(input);
    std::size_t offset = 0;
    std::string_view text;
    while (scoreline::split_line(content, offset, text) == scoreline::read_status::line) {
        std::string line(text);
        line.push_back('\n');
        scoreline::record_fields f;
        f.name = "\n";  // a name that no scan leaves: unset shows as a line break
        scoreline::reference::scan_record(line, f);
        result.all_whole = result.all_whole && f.name.find('\n') == std::string::npos;
        std::size_t size = line.size();
        while (size > 6 && scoreline::is_space(static_cast<unsigned char>(line[size - 1])))
            --size;
        result.trimmed.insert(line.substr(0, size));
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t split = data[0] * (size - 1) / 255;
    const std::string_view one(reinterpret_cast<const char*>(data) + 1, split);
    const std::string_view two(reinterpret_cast<const char*>(data) + 1 + split, size - 1 - split);

    std::string output_text, warning_text;
    scoreline::text_output output = scoreline::memory_output(output_text);
    scoreline::text_output warnings = scoreline::memory_output(warning_text);
    merge_input first{scoreline::text_input(one)};
    merge_input second{scoreline::text_input(two)};
    const merge_result result = merge(first, second, {output, warnings});
    FUZZ_CHECK(result.end == merge_end::done);

    const input_lines lines1 = lines_of(one), lines2 = lines_of(two);
    std::vector<std::string> written;
    for (std::size_t at = 0; at < output_text.size();) {
        std::size_t line_feed = output_text.find('\n', at);
        FUZZ_CHECK(line_feed != std::string::npos);
        written.push_back(output_text.substr(at, line_feed - at));
        at = line_feed + 1;
    }
    FUZZ_CHECK(written.size() <= static_cast<std::size_t>(list_length));
    FUZZ_CHECK(static_cast<std::size_t>(result.first.selected + result.second.selected) == written.size());

    std::size_t from_one = 0, from_two = 0;
    std::map<std::pair<std::string, std::string>, int> pairings;
    for (const std::string& line : written) {
        const bool in_one = lines1.trimmed.count(line) > 0, in_two = lines2.trimmed.count(line) > 0;
        FUZZ_CHECK(in_one || in_two);
        from_one += in_one;
        from_two += in_two;
        scoreline::record_fields f;
        scoreline::reference::scan_record(line, f);
        ++pairings[{f.name, f.code}];
    }
    FUZZ_CHECK(static_cast<std::size_t>(result.first.selected) <= from_one);
    FUZZ_CHECK(static_cast<std::size_t>(result.second.selected) <= from_two);
    if (lines1.all_whole && lines2.all_whole)
        for (const auto& [pairing, count] : pairings)
            FUZZ_CHECK(count <= quota);
    return 0;
}
