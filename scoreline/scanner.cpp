#include "scanner.h"

#include "byte_masks.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

#if defined(__SSE2__)
// The shortcuts read words of text as little-endian numbers, as every target with SSE2 is.
static_assert(std::endian::native == std::endian::little, "the word scans read text little-endian");
#endif

std::size_t digit_run(const char* p, const char* end)
{
    const char* start = p;
    while (p != end && is_digit(*p))
        ++p;
    return static_cast<std::size_t>(p - start);
}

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
    std::size_t digits = digit_run(p, c.end);
    if (digits == 0)
        return false;
    c.at = p + digits;
    if (!value)
        return true;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; p != c.at && magnitude <= limit; ++p)
        magnitude = magnitude * 10 + (*p - '0');
    magnitude = std::min(magnitude, limit);
    std::int64_t v = negative ? -magnitude : magnitude;
    *value = static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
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

// The first white space in [p, end), or end.
const char* word_end(const char* p, const char* end)
{
    while (p != end && !is_space(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// A word of at most `width` characters other than white space; the rest of a longer word stays.
bool take_word(cursor& c, std::size_t width, std::string* value)
{
    skip_space(c);
    if (c.at == c.end)
        return false;
    const char* start = c.at;
    c.at = word_end(start, static_cast<std::size_t>(c.end - start) > width ? start + width : c.end);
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
    auto* comma = static_cast<const char*>(std::memchr(start, ',', static_cast<std::size_t>(c.end - start)));
    c.at = comma ? comma : c.end;
    value.assign(start, c.at);
    return true;
}

// Fields 14 to 18, after the integers: the code, three words and the name.
void scan_record_words(cursor& c, record_fields& f)
{
    if (take_word(c, 3, &f.code) && skip_words(c, 3))
        take_name(c, f.name);
}

// The commonest line is read from bit masks of its first 64 bytes instead of one character after
// another; any other line is left to the scan by steps.
#if defined(__SSE2__)
constexpr std::size_t window = plain_window;

std::uint64_t bits_below(std::size_t n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

// Fields 14 to 18 of a plain line, found the same way: the words after `from` (the end of field
// 13) within one 64-byte window of the text, a code of at most three characters, and the name
// from the fifth word's start to the next comma. False leaves them to the scan by steps.
bool find_plain_words(std::string_view text, std::size_t from, record_fields& f)
{
    if (text.size() < window || from >= text.size())
        return false;
    // The window starts at `from`, or ends with the text when that is nearer.
    const std::size_t base = std::min(from, text.size() - window);
    const char* w = text.data() + base;
    __m128i bytes[4];
    load_window(w, bytes);
    const std::uint64_t space = window_mask(bytes, space_bytes);
    const std::uint64_t comma = window_mask(bytes, [](__m128i b) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(',')); });
    const std::uint64_t word = ~space & ~bits_below(from - base);
    std::uint64_t starts = word & ~(word << 1);
    std::size_t start[5];
#pragma GCC unroll 5
    for (std::size_t i = 0; i < 5; ++i) {
        if (!starts)
            return false;
        start[i] = static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
    }
    const auto code_end = static_cast<std::size_t>(std::countr_zero(~word & ~bits_below(start[0])));
    if (code_end - start[0] > 3)
        return false;
    const char* name = w + start[4];
    const char* name_end;
    if (std::uint64_t commas = comma & ~bits_below(start[4])) {
        name_end = w + std::countr_zero(commas);
    } else {
        const char* rest = w + window;
        const char* end = text.data() + text.size();
        auto* found = static_cast<const char*>(std::memchr(rest, ',', static_cast<std::size_t>(end - rest)));
        name_end = found ? found : end;
    }
    f.code.assign(w + start[0], code_end - start[0]);
    f.name.assign(name, name_end);
    return true;
}
#else
bool find_plain_words(std::string_view, std::size_t, record_fields&) { return false; }
#endif

// Fields 1, 2 and 4 of a plain line, and where field 13 ends.
[[gnu::always_inline]] inline bool take_plain_record_start(std::string_view line, record_fields& f, std::size_t& end)
{
    plain_line p;
    std::int32_t major, minor, score;
    const char* text = line.data();
    if (!find_plain_line<11>(line, p) || !short_value(text, 0, p.dots[0], major) ||
        !short_value(text, p.dots[0] + 1, p.dots[1], minor) ||
        !short_value(text, p.score_start, p.score_end, score))
        return false;
    f.major = major;
    f.minor = minor;
    f.score = score;
    end = p.last_end;
    return true;
}

}  // namespace

namespace reference {

void scan_record(std::string_view text, record_fields& f)
{
    cursor c{text.data(), text.data() + text.size()};
    if (take_int(c, &f.major) && take_dot(c) && take_int(c, &f.minor) && take_dot(c) &&
        skip_ints(c, 1) && take_int(c, &f.score) && skip_ints(c, 9))
        scan_record_words(c, f);
}

void scan_log(std::string_view text, log_fields& f)
{
    cursor c{text.data(), text.data() + text.size()};
    if (!skip_ints(c, 1) || !take_dot(c) || !skip_ints(c, 1) || !take_dot(c) || !skip_ints(c, 1) ||
        !take_int(c, &f.score) || !skip_ints(c, 7))
        return;
    take_int(c, &f.tiekey);
}

}  // namespace reference

bool log_key_decided(std::string_view start)
{
    cursor c{start.data(), start.data() + start.size()};
    (void)(skip_ints(c, 1) && take_dot(c) && skip_ints(c, 1) && take_dot(c) && skip_ints(c, 1) &&
           take_int(c, nullptr) && skip_ints(c, 7) && take_int(c, nullptr));
    // The scan stopped at the byte it was looking at, or at a sign with what follows unseen: one
    // more byte after the stop settles both.
    return start.size() >= 2 && c.at <= c.end - 2;
}

void scan_record(std::string_view text, record_fields& f)
{
    std::size_t start_end;
    if (!take_plain_record_start(text, f, start_end)) {
        reference::scan_record(text, f);
        return;
    }
    if (!find_plain_words(text, start_end, f)) {
        cursor c{text.data() + start_end, text.data() + text.size()};
        scan_record_words(c, f);
    }
}

void scan_log(std::string_view text, log_fields& f)
{
    if (!take_plain_log(text, f))
        reference::scan_log(text, f);
}

}  // namespace scoreline
