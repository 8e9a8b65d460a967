#include "ranking.h"

#include "line_input.h"
#include "scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace rollorder {

namespace {

// The block grows by whole stretches of this many bytes, fewer and larger than the steps, and a
// new stretch is mapped in at once: far cheaper than a fault for each of its pages.
constexpr std::size_t block_stretch = 256 * 1024;

std::size_t block_bytes(std::int64_t capacity)
{
    const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(linekey);
    return (bytes + block_stretch - 1) / block_stretch * block_stretch;
}

void map_in(unsigned char* from, unsigned char* to)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (start < end)  // a system that cannot do so faults the pages in as they are written
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace

linekey* varaa(linekey* keys, std::int64_t& capacity)
{
    const std::size_t held = keys ? block_bytes(capacity) : 0;
    capacity += growth_step;
    const std::size_t wanted = block_bytes(capacity);
    if (wanted <= held)
        return keys;
    // realloc can extend a large block in place, so growth does not copy the whole array.
    void* grown = std::realloc(keys, wanted);
    if (!grown) {
        scoreline::write_error("Can't allocate enough memory for " + std::to_string(capacity) +
                               " records!");
        std::exit(1);
    }
    map_in(static_cast<unsigned char*>(grown) + held, static_cast<unsigned char*>(grown) + wanted);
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

linekey& next_key(key_array& array)
{
    if (array.count >= array.capacity)
        array.keys = varaa(array.keys, array.capacity);
    return array.keys[array.count];
}

bool take_keys(std::string_view text, linekey& key)
{
    const std::string_view prefix = text.substr(0, 4);
    if (prefix != "3.4." && prefix != "3.3.")
        return false;
    scoreline::log_fields fields;
    scoreline::scan_log(text, fields);
    key.score = fields.score;
    key.tiekey = fields.tiekey;
    return true;
}

void read_keys(std::string_view content, key_array& array)
{
    std::size_t offset = 0;
    for (;;) {
        linekey& key = next_key(array);
        key.position = static_cast<std::int64_t>(offset);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line ||
            !take_keys(text, key))
            return;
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

// One stable pass of a least significant digit first sort: moves the entries of `from` into `to`
// by the digit `digit_of` gives, `bucket` holding how many entries have each of the `buckets`
// digits. False, moving nothing, when one digit holds them all.
template <class Entry, class Digit>
bool scatter_by_digit(const Entry* from, Entry* to, std::size_t count, std::uint32_t* bucket,
                      std::size_t buckets, Digit digit_of)
{
    if (bucket[digit_of(from[0])] == count)
        return false;
    for (std::size_t b = 0, sum = 0; b < buckets; ++b)
        sum += std::exchange(bucket[b], static_cast<std::uint32_t>(sum));
    for (std::size_t i = 0; i < count; ++i)
        to[bucket[digit_of(from[i])]++] = from[i];
    return true;
}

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
        if (scatter_by_digit(from, to, count, counts[byte], 256,
                             [shift](const linekey& k) { return (rank_key(k) >> shift) & 0xff; }))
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

// Ranking by words. A word holds, from its high bits down, how far the score lies below the
// highest score, how far the tiekey lies above the lowest, and the line number; ascending words
// are then the ranking with ties in file order, and no two are equal. The words take the first
// half of the key block, a stable least significant digit first sort uses the other half as its
// second buffer, and only the bits that hold key differences are sorted.
constexpr int most_digit_bits = 11;
// The output pass turns each word into its line's start and length: a start takes this many bits.
constexpr int line_start_bits = 40;

struct word_layout {
    std::int32_t top_score = 0;
    std::int32_t low_tiekey = 0;
    int tiekey_bits = 0;
    int line_bits = 0;
    int key_bits = 0;  // score and tiekey bits together
};

int bits_for(std::int64_t span) { return std::bit_width(static_cast<std::uint64_t>(span)); }

// False when score, tiekey and line number do not fit one word, or when a line's start would not
// fit the 40 bits the output pass gives it.
bool plan_words(const key_array& array, word_layout& layout)
{
    const auto count = static_cast<std::size_t>(array.count);
    std::int32_t score_low = INT32_MAX, score_high = INT32_MIN;
    std::int32_t tiekey_low = INT32_MAX, tiekey_high = INT32_MIN;
    for (std::size_t i = 0; i < count; ++i) {
        score_low = std::min(score_low, array.keys[i].score);
        score_high = std::max(score_high, array.keys[i].score);
        tiekey_low = std::min(tiekey_low, array.keys[i].tiekey);
        tiekey_high = std::max(tiekey_high, array.keys[i].tiekey);
    }
    layout.top_score = score_high;
    layout.low_tiekey = tiekey_low;
    layout.tiekey_bits = bits_for(std::int64_t{tiekey_high} - tiekey_low);
    layout.line_bits = bits_for(array.count - 1);
    layout.key_bits = bits_for(std::int64_t{score_high} - score_low) + layout.tiekey_bits;
    return layout.line_bits < 32 && layout.key_bits + layout.line_bits <= 64 &&
           array.keys[count - 1].position < (std::int64_t{1} << line_start_bits);
}

void sort_words(key_array& array, const word_layout& layout)
{
    const auto count = static_cast<std::size_t>(array.count);
    auto* block = reinterpret_cast<unsigned char*>(array.keys);
    auto* first = reinterpret_cast<std::uint64_t*>(block);
    auto* second = reinterpret_cast<std::uint64_t*>(block + sizeof(linekey) * array.capacity) - count;

    const int passes = (layout.key_bits + most_digit_bits - 1) / most_digit_bits;
    const int digit_bits = passes ? (layout.key_bits + passes - 1) / passes : 0;
    const std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(passes) << digit_bits);

    // Word i goes over the first half of key i / 2, which has been read by then.
    const int tiekey_shift = layout.line_bits;
    const int score_shift = layout.line_bits + layout.tiekey_bits;
    for (std::size_t i = 0; i < count; ++i) {
        linekey key;
        std::memcpy(&key, block + sizeof(linekey) * i, sizeof key);
        const std::uint64_t word =
            (static_cast<std::uint64_t>(std::int64_t{layout.top_score} - key.score) << score_shift) |
            (static_cast<std::uint64_t>(std::int64_t{key.tiekey} - layout.low_tiekey) << tiekey_shift) | i;
        std::memcpy(first + i, &word, sizeof word);
        for (int pass = 0; pass < passes; ++pass)
            ++counts[(static_cast<std::size_t>(pass) << digit_bits) +
                     ((word >> (layout.line_bits + pass * digit_bits)) & digit_mask)];
    }
    std::uint64_t* from = first;
    std::uint64_t* to = second;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = layout.line_bits + pass * digit_bits;
        if (scatter_by_digit(from, to, count, counts.data() + (static_cast<std::size_t>(pass) << digit_bits),
                             digit_mask + 1, [shift, digit_mask](std::uint64_t word) { return (word >> shift) & digit_mask; }))
            std::swap(from, to);
    }
    array.ranked = from;
    array.line_bits = layout.line_bits;
}

}  // namespace

void rank_keys(key_array& array)
{
    array.ranked = nullptr;
    const auto count = static_cast<std::size_t>(array.count);
    if (count < 2)
        return;
    word_layout layout;
    if (plan_words(array, layout))
        sort_words(array, layout);
    else
        sort_keys(array);
}

void sort_keys(key_array& array)
{
    array.ranked = nullptr;
    const auto count = static_cast<std::size_t>(array.count);
    std::vector<linekey> scratch(std::min(count, scratch_entries));
    radix_sort(array.keys, count, 0, scratch.data());
}

void put_line(scoreline::text_output& out, std::string_view text)
{
    // Most lines end in a bare line feed and go out in one piece with it.
    if (text.data()[text.size()] == '\n') {
        scoreline::put(out, {text.data(), text.size() + 1});
    } else {
        scoreline::put(out, text);
        scoreline::put(out, "\n");
    }
}

namespace {

// The lines are visited in no order the hardware can guess: ask for them a few lines ahead.
constexpr std::int64_t lines_ahead = 24;

void fetch_ahead(const char* line)
{
    __builtin_prefetch(line);
    __builtin_prefetch(line + 64);
    __builtin_prefetch(line + 127);
}

bool write_ranked_keys(std::string_view content, const key_array& array, scoreline::text_output& out)
{
    for (std::int64_t i = 0; i < array.count; ++i) {
        if (i + lines_ahead < array.count)
            fetch_ahead(content.data() + array.keys[i + lines_ahead].position);
        auto offset = static_cast<std::size_t>(array.keys[i].position);
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return false;
        put_line(out, text);
    }
    return true;
}

// A ranked word becomes its line's start (high bits) and length with the line feed (low bits,
// 0 for a line too long to say).
constexpr int line_length_bits = 64 - line_start_bits;
constexpr std::uint64_t length_mask = (std::uint64_t{1} << line_length_bits) - 1;

bool write_ranked_words(std::string_view content, key_array& array, scoreline::text_output& out)
{
    const auto count = static_cast<std::size_t>(array.count);
    auto* block = reinterpret_cast<unsigned char*>(array.keys);
    std::uint64_t* words = array.ranked;
    // The line starts in file order go into the half the words do not hold.
    std::uint64_t* starts = words == reinterpret_cast<std::uint64_t*>(block)
                                ? reinterpret_cast<std::uint64_t*>(block + sizeof(linekey) * array.capacity) - count
                                : reinterpret_cast<std::uint64_t*>(block);
    std::size_t found = scoreline::line_starts(content, starts, count);
    if (found < count)
        return false;

    const std::uint64_t line_mask = (std::uint64_t{1} << array.line_bits) - 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 16 < count)
            __builtin_prefetch(starts + (words[i + 16] & line_mask));
        const std::size_t line = words[i] & line_mask;
        const std::uint64_t start = starts[line];
        const std::uint64_t length = line + 1 < count ? starts[line + 1] - start : 0;
        words[i] = (start << line_length_bits) | (length <= length_mask ? length : 0);
    }
    array.ranked = nullptr;  // the words hold line places now, and the keys are gone

    for (std::size_t i = 0; i < count; ++i) {
        if (i + lines_ahead < count)
            fetch_ahead(content.data() + (words[i + lines_ahead] >> line_length_bits));
        const std::uint64_t word = words[i];
        const std::size_t start = word >> line_length_bits;
        const std::size_t length = word & length_mask;
        const char* line = content.data() + start;
        if (length >= 2 && line[length - 1] == '\n' && line[length - 2] != '\r') {
            scoreline::put(out, {line, length});
            continue;
        }
        std::size_t offset = start;
        std::string_view text;
        if (scoreline::split_line(content, offset, text) != scoreline::read_status::line)
            return false;
        put_line(out, text);
    }
    return true;
}

}  // namespace

bool write_ranked(std::string_view content, key_array& array, scoreline::text_output& out)
{
    return array.ranked ? write_ranked_words(content, array, out) : write_ranked_keys(content, array, out);
}

}  // namespace rollorder
