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

// "%d.%d.%*d %ld %*d %*d %*d %*d %*d %*d %*ld %*ld %*d %3s %*s %*s %*s %[^,]"
void scan_record(std::string_view text, record_fields& fields);

// "%*d.%*d.%*d %ld %*d %*d %*d %*d %*d %*d %*ld %ld"
void scan_log(std::string_view text, log_fields& fields);

// "%*d.%*d.%*d %ld": only the score of a log line, what scan_log sets as the score; cheap enough
// to check each line again as it is written.
void scan_log_score(std::string_view text, std::int32_t& score);

// Whether `start`, the first bytes of a line, settles what scan_log takes from the whole line:
// the scan stops before their end, so no byte after them could change it. A line too long to
// be held is keyed by its first bytes once they settle it.
bool log_key_decided(std::string_view start);

// The same scans taken one character after another, for every line; the scans above take a
// shorter way for lines of the plain form and must give exactly what these give.
namespace reference {
void scan_record(std::string_view text, record_fields& fields);
void scan_log(std::string_view text, log_fields& fields);
void scan_log_score(std::string_view text, std::int32_t& score);
}  // namespace reference

// The score of a line that begins as the commonest does, digit, dot, digit, dot, digit, blank, and
// then 1 to 8 digits, from one mask of its bytes 6 to 21; false for a line of any other form. The
// shortcut of scan_log_score, here to be inlined where every line written is checked.
[[gnu::always_inline]] inline bool take_plain_score(std::string_view line, std::int32_t& score)
{
#if defined(__SSE2__)
    const char* text = line.data();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (line.size() < 22 || !digit(text[0]) || text[1] != '.' || !digit(text[2]) || text[3] != '.' ||
        !digit(text[4]) || text[5] != ' ')
        return false;
    const auto digits = static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(
        _mm_movemask_epi8(digit_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 6)))))));
    if (digits == 0 || digits > 8)
        return false;
    score = static_cast<std::int32_t>(eight_digit_value(load_word(text + 6), digits));
    return true;
#else
    (void)line;
    (void)score;
    return false;
#endif
}

}  // namespace scoreline
