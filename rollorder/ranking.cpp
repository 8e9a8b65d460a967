#include "ranking.h"

#include "line_input.h"
#include "scanner.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace rollorder {

linekey* varaa(linekey* keys, std::int64_t& capacity)
{
    capacity += growth_step;
    // realloc can extend a large block in place, so growth does not copy the whole array.
    void* grown = std::realloc(keys, static_cast<std::size_t>(capacity) * sizeof(linekey));
    if (!grown) {
        scoreline::write_error("Can't allocate enough memory for " + std::to_string(capacity) +
                               " records!");
        std::exit(1);
    }
    return static_cast<linekey*>(grown);
}

int vertaa(const linekey& first, const linekey& second)
{
    if (first.score != second.score)
        return first.score > second.score ? -1 : 1;
    if (first.tiekey != second.tiekey)
        return first.tiekey < second.tiekey ? -1 : 1;
    return 0;
}

namespace {

bool has_version_prefix(std::string_view text)
{
    return text.substr(0, 4) == "3.4." || text.substr(0, 4) == "3.3.";
}

}  // namespace

void read_keys(std::string_view content, key_array& array, void (*ahead)(std::string_view stretch))
{
    constexpr std::size_t stretch = 16 << 20;
    std::size_t offset = 0;
    std::size_t next_stretch = 0;
    for (;;) {
        if (ahead && offset >= next_stretch && next_stretch < content.size()) {
            ahead(content.substr(next_stretch, stretch));
            next_stretch += stretch;
        }
        // The array grows before every read, so the entry for the next line always exists.
        if (array.count >= array.capacity)
            array.keys = varaa(array.keys, array.capacity);
        linekey& key = array.keys[array.count];
        key.position = static_cast<std::int64_t>(offset);
        // The hardware stops guessing at page ends; ask for the text a few pages ahead.
        if (offset + 8192 < content.size())
            __builtin_prefetch(content.data() + offset + 8192);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line ||
            !has_version_prefix(text))
            return;
        scoreline::log_fields fields;  // a key the scan does not reach is 0
        scoreline::scan_log(text, fields);
        key.score = fields.score;
        key.tiekey = fields.tiekey;
        ++array.count;
    }
}

namespace {

// One unsigned key whose ascending order is the ranking: score descending, then tiekey ascending.
std::uint64_t rank_key(const linekey& k)
{
    const std::uint32_t score = static_cast<std::uint32_t>(k.score) ^ 0x80000000u;
    const std::uint32_t tiekey = static_cast<std::uint32_t>(k.tiekey) ^ 0x80000000u;
    return (std::uint64_t{~score} << 32) | tiekey;
}

// Equal keys keep their file order, which is the order of their positions.
bool ranks_before(const linekey& a, const linekey& b)
{
    const std::uint64_t ka = rank_key(a), kb = rank_key(b);
    return ka < kb || (ka == kb && a.position < b.position);
}

void insertion_sort(linekey* keys, std::size_t count)
{
    for (std::size_t i = 1; i < count; ++i) {
        linekey moving = keys[i];
        std::size_t j = i;
        for (; j > 0 && ranks_before(moving, keys[j - 1]); --j)
            keys[j] = keys[j - 1];
        keys[j] = moving;
    }
}

// For a run of equal keys.
void sort_by_position(linekey* keys, std::size_t count)
{
    std::sort(keys, keys + count,
              [](const linekey& a, const linekey& b) { return a.position < b.position; });
}

// A run small enough to sort in the cache is sorted least significant byte first through a
// scratch block of this many entries (512 KiB), the only memory the sort takes beyond the keys.
constexpr std::size_t scratch_entries = 32768;

// Stable byte-by-byte sort of a run whose keys agree on their first `level` bytes; bytes that are
// the same in every key are passed over. Equal keys then go back into file order.
void cached_sort(linekey* keys, std::size_t count, int level, linekey* scratch)
{
    std::uint32_t counts[8][256] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t key = rank_key(keys[i]);
        for (int byte = level; byte < 8; ++byte)
            ++counts[byte][(key >> (56 - 8 * byte)) & 0xff];
    }
    linekey* from = keys;
    linekey* to = scratch;
    for (int byte = 7; byte >= level; --byte) {
        const int shift = 56 - 8 * byte;
        std::uint32_t* bucket = counts[byte];
        if (bucket[(rank_key(from[0]) >> shift) & 0xff] == count)
            continue;
        for (std::uint32_t b = 0, sum = 0; b < 256; ++b)
            sum += std::exchange(bucket[b], sum);
        for (std::size_t i = 0; i < count; ++i)
            to[bucket[(rank_key(from[i]) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys)
        std::copy(from, from + count, keys);
    for (std::size_t start = 0; start < count;) {
        std::size_t end = start + 1;
        while (end < count && rank_key(keys[end]) == rank_key(keys[start]))
            ++end;
        if (end - start > 1)
            sort_by_position(keys + start, end - start);
        start = end;
    }
}

// In-place most-significant-byte-first radix sort on rank_key, a byte a level, until a run fits
// the scratch block.
void radix_sort(linekey* keys, std::size_t count, int level, linekey* scratch)
{
    if (count <= 48) {
        insertion_sort(keys, count);
        return;
    }
    if (count <= scratch_entries) {
        cached_sort(keys, count, level, scratch);
        return;
    }
    if (level == 8) {  // every key in this run is the same: only positions remain
        sort_by_position(keys, count);
        return;
    }
    const int shift = 56 - 8 * level;
    auto digit = [shift](const linekey& k) { return static_cast<std::size_t>((rank_key(k) >> shift) & 0xff); };

    std::size_t counts[256] = {};
    for (std::size_t i = 0; i < count; ++i)
        ++counts[digit(keys[i])];
    if (counts[digit(keys[0])] == count) {  // one bucket: nothing to move at this level
        radix_sort(keys, count, level + 1, scratch);
        return;
    }
    std::size_t next[256];
    std::size_t bucket_end[256];
    for (std::size_t b = 0, sum = 0; b < 256; ++b) {
        next[b] = sum;
        sum += counts[b];
        bucket_end[b] = sum;
    }
    for (std::size_t b = 0; b < 256; ++b) {
        while (next[b] < bucket_end[b]) {
            linekey moving = keys[next[b]];
            for (std::size_t d = digit(moving); d != b; d = digit(moving))
                std::swap(moving, keys[next[d]++]);
            keys[next[b]++] = moving;
        }
    }
    for (std::size_t b = 0, start = 0; b < 256; start += counts[b++])
        if (counts[b] > 1)
            radix_sort(keys + start, counts[b], level + 1, scratch);
}

}  // namespace

void rank_keys(key_array& array)
{
    const auto count = static_cast<std::size_t>(array.count);
    if (count < 2)
        return;
    std::vector<linekey> scratch(std::min(count, scratch_entries));
    radix_sort(array.keys, count, 0, scratch.data());
}

bool write_ranked(std::string_view content, const key_array& array, scoreline::text_output& out)
{
    // The lines are visited in no order the hardware can guess: ask for them a few lines ahead.
    constexpr std::int64_t ahead = 24;
    for (std::int64_t i = 0; i < array.count; ++i) {
        if (i + ahead < array.count) {
            const char* line = content.data() + array.keys[i + ahead].position;
            __builtin_prefetch(line);
            __builtin_prefetch(line + 64);
            __builtin_prefetch(line + 127);
        }
        auto offset = static_cast<std::size_t>(array.keys[i].position);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return false;
        // Most lines end in a bare line feed and go out in one piece with it.
        if (text.data()[text.size()] == '\n') {
            scoreline::put(out, {text.data(), text.size() + 1});
        } else {
            scoreline::put(out, text);
            scoreline::put(out, "\n");
        }
    }
    return true;
}

}  // namespace rollorder
