#include "key_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace rollorder {

int vertaa(const linekey& first, const linekey& second)
{
    if (first.score != second.score)
        return first.score > second.score ? -1 : 1;
    if (first.tiekey != second.tiekey)
        return first.tiekey < second.tiekey ? -1 : 1;
    return 0;
}

void reference_sort(linekey* keys, std::size_t count)
{
    std::stable_sort(keys, keys + count, [](const linekey& a, const linekey& b) { return vertaa(a, b) < 0; });
}

namespace {

// Score and tiekey as one unsigned key whose ascending order is the ranking, in only as many bits
// as their ranges in this log need: how far the score lies below the highest, then how far the
// tiekey lies above the lowest. Real logs spread scores over eight orders of magnitude and dates
// over decades, and the sort then passes over no bit that is the same in every key.
struct key_space {
    std::int64_t top_score = 0;
    std::int64_t low_tiekey = 0;
    int tiekey_bits = 0;

    std::uint64_t operator()(const linekey& k) const
    {
        return (static_cast<std::uint64_t>(top_score - k.score) << tiekey_bits) |
               static_cast<std::uint64_t>(k.tiekey - low_tiekey);
    }
};

// A run small enough to sort in the cache is sorted least significant digit first through a
// scratch block of this many entries (512 KiB), the only memory the sort takes beyond the keys.
constexpr std::size_t scratch_entries = 32768;
constexpr std::size_t small_run = 48;
// Digits of up to this many bits in the passes within the cache: the fewer the passes over the
// keys, the better, as long as the buckets' write heads stay in the cache.
constexpr int most_digit_bits = 11;
// The passes in place over runs larger than the cache split by fewer bits: their buckets' places
// lie far apart, and fewer of them are quicker to reach (9 bits measured 1.01 to 1.07 times
// faster than 11 on the bench logs, 8 no better than 9).
constexpr int partition_digit_bits = 9;

struct sorter {
    key_space key;
    linekey* scratch;

    // Equal keys keep their file order, which is the order of their positions.
    bool before(const linekey& a, const linekey& b) const
    {
        const std::uint64_t ka = key(a), kb = key(b);
        return ka < kb || (ka == kb && a.position < b.position);
    }

    void insertion_sort(linekey* keys, std::size_t count) const
    {
        for (std::size_t i = 1; i < count; ++i) {
            linekey moving = keys[i];
            std::size_t j = i;
            for (; j > 0 && before(moving, keys[j - 1]); --j)
                keys[j] = keys[j - 1];
            keys[j] = moving;
        }
    }

    static void sort_by_position(linekey* keys, std::size_t count)
    {
        std::sort(keys, keys + count, [](const linekey& a, const linekey& b) { return a.position < b.position; });
    }

    // Stable passes over the digits of (key - low), least significant first, through the scratch
    // block; a digit that is the same in every key is passed over. Equal keys then go back into
    // file order.
    void cached_sort(linekey* keys, std::size_t count, std::uint64_t low, std::uint64_t high) const
    {
        const int bits = static_cast<int>(std::bit_width(high - low));
        const int widest = std::clamp(static_cast<int>(std::bit_width(count)) - 1, 8, most_digit_bits);
        const int passes = (bits + widest - 1) / widest;
        const int digit_bits = (bits + passes - 1) / passes;
        const std::size_t buckets = std::size_t{1} << digit_bits;
        const std::uint64_t mask = buckets - 1;
        std::uint32_t counts[6 << most_digit_bits];  // at most 64 bits: 6 digits of 11, 7 of 10, 8 of 8
        std::fill(counts, counts + passes * buckets, 0u);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t k = key(keys[i]) - low;
            for (int pass = 0; pass < passes; ++pass)
                ++counts[pass * buckets + ((k >> (pass * digit_bits)) & mask)];
        }
        linekey* from = keys;
        linekey* to = scratch;
        for (int pass = 0; pass < passes; ++pass) {
            std::uint32_t* bucket = counts + pass * buckets;
            const int shift = pass * digit_bits;
            if (bucket[((key(from[0]) - low) >> shift) & mask] == count)
                continue;
            for (std::size_t b = 0, sum = 0; b < buckets; ++b)
                sum += std::exchange(bucket[b], static_cast<std::uint32_t>(sum));
            for (std::size_t i = 0; i < count; ++i)
                to[bucket[((key(from[i]) - low) >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
        if (from != keys)
            std::copy(from, from + count, keys);
        for (std::size_t start = 0; start < count;) {
            std::size_t end = start + 1;
            const std::uint64_t k = key(keys[start]);
            while (end < count && key(keys[end]) == k)
                ++end;
            if (end - start > 1)
                sort_by_position(keys + start, end - start);
            start = end;
        }
    }

    // In place, most significant digit first, each digit the top 9 bits of the range that the
    // run's keys may span, until a run fits the scratch block.
    void sort(linekey* keys, std::size_t count, std::uint64_t low, std::uint64_t high) const
    {
        if (low == high) {
            sort_by_position(keys, count);
            return;
        }
        if (count <= small_run) {
            insertion_sort(keys, count);
            return;
        }
        if (count <= scratch_entries) {
            cached_sort(keys, count, low, high);
            return;
        }
        const int bits = static_cast<int>(std::bit_width(high - low));
        const int shift = bits > partition_digit_bits ? bits - partition_digit_bits : 0;
        const std::size_t buckets = static_cast<std::size_t>((high - low) >> shift) + 1;
        auto digit = [&](const linekey& k) { return static_cast<std::size_t>((key(k) - low) >> shift); };

        constexpr std::size_t most_buckets = std::size_t{1} << partition_digit_bits;
        std::size_t counts[most_buckets] = {};
        for (std::size_t i = 0; i < count; ++i)
            ++counts[digit(keys[i])];
        std::size_t next[most_buckets];
        std::size_t bucket_end[most_buckets];
        for (std::size_t b = 0, sum = 0; b < buckets; ++b) {
            next[b] = sum;
            sum += counts[b];
            bucket_end[b] = sum;
        }
        // Each sweep sends every key of the buckets' unplaced parts to the next free place of its
        // own bucket, taking in exchange a key not yet placed. The sends do not wait on each
        // other, so many reads of memory are under way at once; with one bucket left unfinished,
        // what remains in it is its own.
        std::size_t unfinished[most_buckets];
        std::size_t left = 0;
        for (std::size_t b = 0; b < buckets; ++b)
            if (next[b] < bucket_end[b])
                unfinished[left++] = b;
        while (left > 1) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < left; ++i) {
                const std::size_t b = unfinished[i];
                for (std::size_t at = next[b], end = bucket_end[b]; at < end; ++at)
                    std::swap(keys[at], keys[next[digit(keys[at])]++]);
                if (next[b] < bucket_end[b])
                    unfinished[kept++] = b;
            }
            left = kept;
        }
        // Bucket b holds the keys from low + b * 2^shift on, the last one up to high.
        const std::uint64_t width = std::uint64_t{1} << shift;
        for (std::size_t b = 0, start = 0; b < buckets; start += counts[b++]) {
            const std::uint64_t bucket_low = low + b * width;
            if (counts[b] > 1)
                sort(keys + start, counts[b], bucket_low, std::min(high, bucket_low + (width - 1)));
        }
    }
};

}  // namespace

bool sort_keys(linekey* keys, std::size_t count)
{
    if (count < 2)
        return true;
    std::int32_t top_score = INT32_MIN, low_score = INT32_MAX;
    std::int32_t low_tiekey = INT32_MAX, high_tiekey = INT32_MIN;
    for (std::size_t i = 0; i < count; ++i) {
        top_score = std::max(top_score, keys[i].score);
        low_score = std::min(low_score, keys[i].score);
        low_tiekey = std::min(low_tiekey, keys[i].tiekey);
        high_tiekey = std::max(high_tiekey, keys[i].tiekey);
    }
    const int tiekey_bits = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(std::int64_t{high_tiekey} - low_tiekey)));
    const key_space key{top_score, low_tiekey, tiekey_bits};
    const std::uint64_t high = (static_cast<std::uint64_t>(std::int64_t{top_score} - low_score) << tiekey_bits) |
                               ((std::uint64_t{1} << tiekey_bits) - 1);

    auto* scratch = static_cast<linekey*>(std::malloc(sizeof(linekey) * std::min(count, scratch_entries)));
    if (!scratch)
        return false;
    sorter{key, scratch}.sort(keys, count, 0, high);
    std::free(scratch);
    return true;
}

}  // namespace rollorder
