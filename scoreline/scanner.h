// The score line: a version of three integers joined by dots, ten integers, four words, the name
// up to the first comma, then free text. Both tools scan it with a fixed pattern; a scan sets only
// the values it reaches and leaves the others as they were.
#pragma once

#include "byte_masks.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace scoreline {

// Tab, line feed, vertical tab, form feed, carriage return and blank; no byte of 128 or above.
inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What the record merger takes from a line: fields 1, 2, 4, 14 (first 1 to 3 characters), 18.
struct record_fields {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t score = 0;
    std::string code;
    std::string name;
};

// What the log sorter takes from a line: fields 4 and 12.
struct log_fields {
    std::int32_t score = 0;
    std::int32_t tiekey = 0;
};

// The versions of the lines the log sorter ranks, by a line's first four bytes: one row a
// version. Its read pass stops at the first line that begins with none of them; its help and its
// man page name them.
constexpr std::string_view version_prefixes[] = {"3.3.", "3.4."};

// "%d.%d.%*d %ld %*d %*d %*d %*d %*d %*d %*ld %*ld %*d %3s %*s %*s %*s %[^,]"
void scan_record(std::string_view text, record_fields& fields);

// "%*d.%*d.%*d %ld %*d %*d %*d %*d %*d %*d %*ld %ld"
void scan_log(std::string_view text, log_fields& fields);

// Whether `start`, the first bytes of a line, settles what scan_log takes from the whole line:
// the scan stops before their end, so no byte after them could change it. A line too long to
// be held is keyed by its first bytes once they settle it.
bool log_key_decided(std::string_view start);

// The same scans taken one character after another, for every line; the scans above take a
// shorter way for lines of the plain form and must give exactly what these give.
namespace reference {
void scan_record(std::string_view text, record_fields& fields);
void scan_log(std::string_view text, log_fields& fields);
}  // namespace reference

constexpr std::size_t plain_window = 64;

// The commonest line in fewer steps, here to be inlined where every line written is checked: at
// least 72 bytes, a version of digits and two dots, then runs of digits (no sign) apart by blanks
// up to the `words`-th word, which ends at a blank within the first 64 bytes. Found from two bit
// masks of those bytes.
struct plain_line {
    unsigned dots[2];                 // of the version
    unsigned score_start, score_end;  // the 2nd word, end one past it
    unsigned last_start, last_end;    // the `words`-th word
};

template <int words>
[[gnu::always_inline]] inline bool find_plain_line(std::string_view line, plain_line& out)
{
#if defined(__SSE2__)
    if (line.size() < plain_window + 8)
        return false;
    const char* text = line.data();
    __m128i bytes[4];
    load_window(text, bytes);
    const std::uint64_t blank = window_mask(bytes, blank_bytes);
    const std::uint64_t other =  // neither blank nor digit
        ~window_mask(bytes, [](__m128i b) { return _mm_or_si128(blank_bytes(b), digit_bytes(b)); });
    const std::uint64_t word = ~blank;
    const std::uint64_t starts = word & ~(word << 1);
    if (!(starts & 1))
        return false;
    // The 2nd and the last word; each ends at the next blank.
    const std::uint64_t from_score = starts & (starts - 1);
    std::uint64_t from_last = from_score;
#pragma GCC unroll 16
    for (int i = 2; i < words; ++i)
        from_last &= from_last - 1;
    if (!from_last)
        return false;
    const auto version_end = static_cast<unsigned>(std::countr_zero(blank));
    out.score_start = static_cast<unsigned>(std::countr_zero(from_score));
    out.last_start = static_cast<unsigned>(std::countr_zero(from_last));
    const std::uint64_t blank_after_last = blank & ~((std::uint64_t{1} << out.last_start) - 1);
    if (!blank_after_last)
        return false;
    out.score_end = static_cast<unsigned>(std::countr_zero(blank & ~((std::uint64_t{1} << out.score_start) - 1)));
    out.last_end = static_cast<unsigned>(std::countr_zero(blank_after_last));
    // Nothing but digits and blanks after the version; in it, two dots with digits around them.
    const std::uint64_t version = (std::uint64_t{1} << version_end) - 1;
    const std::uint64_t through_last = (std::uint64_t{1} << out.last_end) - 1;
    const std::uint64_t dots = other & version;
    const std::uint64_t second_dot = dots & (dots - 1);
    if ((other & through_last & ~version) || !second_dot || (second_dot & (second_dot - 1)) ||
        (dots & ((dots << 1) | 1 | (std::uint64_t{1} << (version_end - 1)))))
        return false;
    out.dots[0] = static_cast<unsigned>(std::countr_zero(dots));
    out.dots[1] = static_cast<unsigned>(std::countr_zero(second_dot));
    return text[out.dots[0]] == '.' && text[out.dots[1]] == '.';
#else
    (void)line;
    (void)out;
    return false;
#endif
}

// The value of a run of digits of a plain line, when it has at most eight of them.
[[gnu::always_inline]] inline bool short_value(const char* text, unsigned start, unsigned end, std::int32_t& value)
{
    if (end - start > 8)
        return false;
    value = static_cast<std::int32_t>(eight_digit_value(load_word(text + start), end - start));
    return true;
}

// Both keys of a plain line, the shortcut of scan_log; false for a line of any other form.
[[gnu::always_inline]] inline bool take_plain_log(std::string_view line, log_fields& f)
{
    plain_line p;
    std::int32_t score, tiekey;
    if (!find_plain_line<10>(line, p) || !short_value(line.data(), p.score_start, p.score_end, score) ||
        !short_value(line.data(), p.last_start, p.last_end, tiekey))
        return false;
    f.score = score;
    f.tiekey = tiekey;
    return true;
}

}  // namespace scoreline
