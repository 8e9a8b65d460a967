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
    std::int64_t low_score = 0;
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

// A score's step on a scale of magnitudes: 32 steps to each doubling of the magnitude plus 32, so
// that magnitudes below 32 have a step each (8, 16 or 64 steps sorted up to 1.2 times slower on
// one bench log or another). Taken without branches, since real scores follow no pattern that a
// branch could learn (16 steps with branches sorted 1.14 to 1.22 times slower).
constexpr int scale_bits = 5;
constexpr std::uint64_t steps_per_doubling = std::uint64_t{1} << scale_bits;
// A magnitude below 2^31 plus 32 is below 2^32: its step is below (32 - 5) * 32.
constexpr std::size_t magnitude_steps = (32 - scale_bits) << scale_bits;
constexpr std::size_t score_scale_steps = 2 * magnitude_steps;

inline std::size_t magnitude_step(std::uint32_t magnitude)
{
    const std::uint64_t shifted = magnitude + steps_per_doubling;
    const int shift = static_cast<int>(std::bit_width(shifted)) - (scale_bits + 1);
    return (static_cast<std::size_t>(shift) << scale_bits) | ((shifted >> shift) & (steps_per_doubling - 1));
}

// The lowest and highest magnitude of a step.
inline void step_magnitudes(std::size_t step, std::int64_t& low, std::int64_t& high)
{
    const int shift = static_cast<int>(step >> scale_bits);
    const auto first = static_cast<std::int64_t>(steps_per_doubling + (step & (steps_per_doubling - 1)));
    low = (first << shift) - static_cast<std::int64_t>(steps_per_doubling);
    high = ((first + 1) << shift) - 1 - static_cast<std::int64_t>(steps_per_doubling);
}

// The steps in ranking order: the scores from 0 up, the largest first, then the negative ones, -1
// first. A negative score's magnitude is taken as -score - 1, its bits inverted.
inline std::size_t score_step(std::int32_t score)
{
    const std::int32_t negative = score >> 31;  // all ones for a negative score
    const std::size_t step = magnitude_step(static_cast<std::uint32_t>(score ^ negative));
    return magnitude_steps + (step ^ ~static_cast<std::size_t>(static_cast<std::ptrdiff_t>(negative)));
}

// The lowest and highest score of a step of score_step.
inline void step_scores(std::size_t step, std::int64_t& low, std::int64_t& high)
{
    if (step < magnitude_steps) {
        step_magnitudes(magnitude_steps - 1 - step, low, high);
        return;
    }
    std::int64_t low_magnitude, high_magnitude;
    step_magnitudes(step - magnitude_steps, low_magnitude, high_magnitude);
    low = -high_magnitude - 1;
    high = -low_magnitude - 1;
}

struct sorter {
    key_space key;
    std::uint64_t high_key;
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

    // Puts the keys in the order of their digits, 0 to `buckets` - 1, in place; `counts` gets the
    // keys of each digit.
    template <std::size_t most_buckets, class Digit>
    static void partition(linekey* keys, std::size_t count, std::size_t buckets, Digit digit, std::size_t* counts)
    {
        std::fill(counts, counts + buckets, std::size_t{0});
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
        constexpr std::size_t most_buckets = std::size_t{1} << partition_digit_bits;
        std::size_t counts[most_buckets];
        partition<most_buckets>(keys, count, buckets, [&](const linekey& k) { return static_cast<std::size_t>((key(k) - low) >> shift); }, counts);
        // Bucket b holds the keys from low + b * 2^shift on, the last one up to high.
        const std::uint64_t width = std::uint64_t{1} << shift;
        for (std::size_t b = 0, start = 0; b < buckets; start += counts[b++]) {
            const std::uint64_t bucket_low = low + b * width;
            if (counts[b] > 1)
                sort(keys + start, counts[b], bucket_low, std::min(high, bucket_low + (width - 1)));
        }
    }

    // The first split of keys too many for the cache is by the score's step on the scale: the
    // scores of a log kept for years crowd the low end of their range, where the top bits of the
    // range would leave nearly all keys in one bucket, to be split again and again.
    void sort_by_score_scale(linekey* keys, std::size_t count) const
    {
        if (count <= scratch_entries) {
            sort(keys, count, 0, high_key);
            return;
        }
        std::size_t counts[score_scale_steps];
        partition<score_scale_steps>(keys, count, score_scale_steps, [](const linekey& k) { return score_step(k.score); }, counts);
        for (std::size_t b = 0, start = 0; b < score_scale_steps; start += counts[b++]) {
            if (counts[b] < 2)
                continue;
            std::int64_t low_score, high_score;
            step_scores(b, low_score, high_score);
            low_score = std::max(low_score, key.low_score);
            high_score = std::min(high_score, key.top_score);
            const std::uint64_t tiekeys = (std::uint64_t{1} << key.tiekey_bits) - 1;
            sort(keys + start, counts[b], static_cast<std::uint64_t>(key.top_score - high_score) << key.tiekey_bits,
                 (static_cast<std::uint64_t>(key.top_score - low_score) << key.tiekey_bits) | tiekeys);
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
    const key_space key{top_score, low_score, low_tiekey, tiekey_bits};
    const std::uint64_t high = (static_cast<std::uint64_t>(std::int64_t{top_score} - low_score) << tiekey_bits) |
                               ((std::uint64_t{1} << tiekey_bits) - 1);

    auto* scratch = static_cast<linekey*>(std::malloc(sizeof(linekey) * std::min(count, scratch_entries)));
    if (!scratch)
        return false;
    sorter{key, high, scratch}.sort_by_score_scale(keys, count);
    std::free(scratch);
    return true;
}

}  // namespace rollorder
