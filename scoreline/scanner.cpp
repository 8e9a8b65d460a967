#include "scanner.h"

#include <limits>

namespace scoreline {
namespace {

struct cursor {
    const char* at;
    const char* end;
};

void skip_space(cursor& c)
{
    while (c.at != c.end && is_space(static_cast<unsigned char>(*c.at)))
        ++c.at;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// An integer conversion: white space, an optional sign, then at least one digit. A value outside
// the signed 32-bit range clamps to the nearer limit, so the order of scores stays right.
bool take_int(cursor& c, std::int32_t* value)
{
    skip_space(c);
    const char* p = c.at;
    bool negative = false;
    if (p != c.end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == c.end || !is_digit(*p))
        return false;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; p != c.end && is_digit(*p); ++p)
        if (magnitude < limit)
            magnitude = magnitude * 10 + (*p - '0');
    c.at = p;
    if (value) {
        if (magnitude > limit)
            magnitude = limit;
        std::int64_t v = negative ? -magnitude : magnitude;
        if (v > std::numeric_limits<std::int32_t>::max())
            v = std::numeric_limits<std::int32_t>::max();
        *value = static_cast<std::int32_t>(v);
    }
    return true;
}

bool skip_ints(cursor& c, int n)
{
    for (int i = 0; i < n; ++i)
        if (!take_int(c, nullptr))
            return false;
    return true;
}

// A dot must be the very next character: no white space is skipped before it.
bool take_dot(cursor& c)
{
    if (c.at == c.end || *c.at != '.')
        return false;
    ++c.at;
    return true;
}

// A word of at most `width` characters other than white space; the rest of a longer word stays.
bool take_word(cursor& c, std::size_t width, std::string* value)
{
    skip_space(c);
    if (c.at == c.end)
        return false;
    const char* start = c.at;
    while (c.at != c.end && static_cast<std::size_t>(c.at - start) < width &&
           !is_space(static_cast<unsigned char>(*c.at)))
        ++c.at;
    if (value)
        value->assign(start, c.at);
    return true;
}

bool skip_words(cursor& c, int n)
{
    for (int i = 0; i < n; ++i)
        if (!take_word(c, std::string_view::npos, nullptr))
            return false;
    return true;
}

// Everything up to the first comma, blanks and line breaks included; a comma at once gives an
// empty name, but text that has already ended gives none.
bool take_name(cursor& c, std::string& value)
{
    skip_space(c);
    if (c.at == c.end)
        return false;
    const char* start = c.at;
    while (c.at != c.end && *c.at != ',')
        ++c.at;
    value.assign(start, c.at);
    return true;
}

}  // namespace

void scan_record(std::string_view text, record_fields& f)
{
    cursor c{text.data(), text.data() + text.size()};
    if (!take_int(c, &f.major) || !take_dot(c) || !take_int(c, &f.minor) || !take_dot(c) ||
        !skip_ints(c, 1) || !take_int(c, &f.score) || !skip_ints(c, 9) ||
        !take_word(c, 3, &f.code) || !skip_words(c, 3))
        return;
    take_name(c, f.name);
}

void scan_log(std::string_view text, log_fields& f)
{
    cursor c{text.data(), text.data() + text.size()};
    if (!skip_ints(c, 1) || !take_dot(c) || !skip_ints(c, 1) || !take_dot(c) || !skip_ints(c, 1) ||
        !take_int(c, &f.score) || !skip_ints(c, 7))
        return;
    take_int(c, &f.tiekey);
}

}  // namespace scoreline
