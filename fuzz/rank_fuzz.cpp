// The log ranking over one input held in memory: the output is exactly the accepted lines, each
// as often as it occurs, in the order of their keys, ties in file order; and the same input read
// from a file through a buffer, as a log that cannot be mapped is, gives the same bytes.
#include "check.h"
#include "line_input.h"
#include "log_file.h"
#include "key_sort.h"
#include "output_pass.h"
#include "read_pass.h"
#include "scanner.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace rollorder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string_view content = scoreline::without_end_marker(file);

    key_array keys;
    FUZZ_CHECK(read_keys(content, keys) == ranking_end::done);
    const auto count = static_cast<std::size_t>(keys.count);
    std::vector<linekey> reference(keys.keys, keys.keys + count);
    reference_sort(reference.data(), count);
    FUZZ_CHECK(sort_keys(keys.keys, count));
    for (std::size_t i = 0; i < count; ++i)
        FUZZ_CHECK(keys.keys[i].position == reference[i].position);
    std::string got;
    scoreline::text_output out = scoreline::memory_output(got, 256);
    FUZZ_CHECK(write_mapped(content, keys.keys, count, out) == ranking_end::done);
    FUZZ_CHECK(scoreline::flush(out));
    std::free(keys.keys);

    // The same by the plainest means: every line until the first without the prefix, keys from
    // the scan by steps, the reference sort.
    std::vector<std::string_view> lines;
    std::vector<linekey> plain_keys;
    std::size_t offset = 0;
    std::string_view text;
    while (scoreline::split_line(content, offset, text) == scoreline::read_status::line &&
           std::find(std::begin(version_prefixes), std::end(version_prefixes), text.substr(0, 4)) !=
               std::end(version_prefixes)) {
        scoreline::log_fields f;
        scoreline::reference::scan_log(text, f);
        lines.push_back(text);
        plain_keys.push_back({f.score, f.tiekey, plain_keys.size(), 0});
    }
    reference_sort(plain_keys.data(), plain_keys.size());
    std::string want;
    for (const linekey& key : plain_keys)
        (want += lines[static_cast<std::size_t>(key.position)]) += '\n';
    FUZZ_CHECK(got == want);

    static const int log_fd = ::memfd_create("log", 0);
    FUZZ_CHECK(log_fd >= 0 && ::ftruncate(log_fd, 0) == 0 && ::lseek(log_fd, 0, SEEK_SET) == 0);
    FUZZ_CHECK(size == 0 || ::write(log_fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(::lseek(log_fd, 0, SEEK_SET) == 0);
    std::string through_buffer;
    scoreline::text_output buffered_out = scoreline::memory_output(through_buffer, 256);
    key_array buffered_keys;
    FUZZ_CHECK(rank_unmapped(log_fd, 0, 0, buffered_keys, buffered_out).end == ranking_end::done);
    std::free(buffered_keys.keys);
    FUZZ_CHECK(scoreline::flush(buffered_out));
    FUZZ_CHECK(through_buffer == want);
    return 0;
}
