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

static_assert(std::endian::native == std::endian::little, "the word scans read text little-endian");

std::uint64_t load_word(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The number of digits at the start of [p, end), eight bytes at a time where the text allows:
// a branch per field rather than per character.
std::size_t digit_run(const char* p, const char* end)
{
    const char* start = p;
    for (; end - p >= 8; p += 8) {
        std::uint64_t offset = load_word(p) ^ 0x3030303030303030ULL;  // digits become 0 to 9
        std::uint64_t above_nine = (offset & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL;
        if (std::uint64_t other = (above_nine | offset) & 0x8080808080808080ULL)
            return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(other) / 8);
    }
    while (p != end && is_digit(*p))
        ++p;
    return static_cast<std::size_t>(p - start);
}

// The value of 1 to 8 digits that start a word of text, first digit lowest in memory.
std::uint32_t eight_digit_value(std::uint64_t word, std::size_t digits)
{
    std::uint64_t v = (word - 0x3030303030303030ULL) << (8 * (8 - digits));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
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
    if (digits <= 8 && c.end - p >= 8) {
        magnitude = eight_digit_value(load_word(p), digits);
    } else {
        for (; p != c.at && magnitude <= limit; ++p)
            magnitude = magnitude * 10 + (*p - '0');
        magnitude = std::min(magnitude, limit);
    }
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

// The first white space in [p, end), or end; sixteen bytes at a time where the text allows.
const char* word_end(const char* p, const char* end)
{
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (int found = _mm_movemask_epi8(space_bytes(bytes)))
            return p + std::countr_zero(static_cast<unsigned>(found));
    }
#endif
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

// The plain form of a line's start, which nearly every line has: no white space before the
// version, a version of three runs of digits joined by dots within its first 16 bytes, then
// integers of an optional minus and digits, each after one or more blanks, all within the first
// 64 bytes. Its tokens are found from bit masks of the whole window at once instead of one
// character after another; any other start is left to the scan by steps.
constexpr std::size_t window = 64;

struct plain_start {
    const char* text;  // the line, or a copy of a short line's start padded with zero bytes
    std::size_t version_dots[2];
    std::size_t score_start, score_end;  // the first integer's token, end one past it
    std::size_t last_start, last_end;    // the last integer's token
    alignas(16) char padded[window + 16];
};

#if defined(__SSE2__)
std::uint64_t bits_below(std::size_t n) { return n >= 64 ? ~0ULL : (1ULL << n) - 1; }

// The index of the lowest set bit of a mask that has one.
std::size_t lowest_bit(std::uint64_t mask) { return static_cast<std::size_t>(__builtin_ctzll(mask)); }

// Finds the version and the `integers` tokens after it; false when the start is not plain.
template <std::size_t integers>
bool find_plain_start(std::string_view line, plain_start& out)
{
    const std::size_t held = std::min(line.size(), window);
    // Eight bytes past the window are read for the values of its last tokens.
    out.text = line.data();
    if (line.size() < window + 8) {
        std::memset(out.padded, 0, sizeof out.padded);
        std::memcpy(out.padded, line.data(), held);
        out.text = out.padded;
    }
    __m128i bytes[4];
    load_window(out.text, bytes);
    const std::uint64_t blank = window_mask(bytes, blank_bytes);
    const std::uint64_t minus = window_mask(bytes, [](__m128i b) { return _mm_cmpeq_epi8(b, _mm_set1_epi8('-')); });
    const std::uint64_t digit = window_mask(bytes, digit_bytes);
    const std::uint64_t dot =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[0], _mm_set1_epi8('.'))));

    const std::uint64_t word = bits_below(held) & ~blank;
    const std::uint64_t token_starts = word & ~(word << 1);
    if (!(token_starts & 1))
        return false;
    std::uint64_t from_last = token_starts & (token_starts - 1);
    const std::uint64_t from_score = from_last;
#pragma GCC unroll 16
    for (std::size_t i = 1; i < integers; ++i)
        from_last &= from_last - 1;
    if (!from_last)
        return false;
    // A token ends at the first blank after its start, or where the line ends.
    const std::uint64_t token_end = ~word;
    const auto end_after = [&](std::size_t start) {
        const std::uint64_t after = token_end & ~bits_below(start);
        return after ? lowest_bit(after) : window;
    };
    const std::size_t version_end = end_after(0);
    out.score_start = lowest_bit(from_score);
    out.score_end = end_after(out.score_start);
    out.last_start = lowest_bit(from_last);
    out.last_end = end_after(out.last_start);
    const std::size_t last_end = out.last_end;
    // The last token must end inside the window, not run on past it.
    if (version_end > 16 || (last_end == window && line.size() > window))
        return false;

    const std::uint64_t version = bits_below(version_end);
    const std::uint64_t version_dots = dot & version;
    const std::uint64_t second_dot = version_dots & (version_dots - 1);
    const std::uint64_t numbers = bits_below(last_end) & ~version;
    const std::uint64_t bad =
        (version & ~(digit | dot)) |                            // the version is digits and dots
        (version_dots & ((version_dots << 1) | 1 | (1ULL << (version_end - 1)))) |
        (numbers & ~(digit | blank | (minus & token_starts))) |  // a minus only first
        (minus & numbers & ~(digit >> 1));                      // and a digit after it
    if (bad || second_dot == 0 || (second_dot & (second_dot - 1)) != 0)
        return false;
    out.version_dots[0] = lowest_bit(version_dots);
    out.version_dots[1] = lowest_bit(second_dot);
    return true;
}

// Fields 14 to 18 of a plain line found the same way: the words after `from` (the end of field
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
template <std::size_t integers>
bool find_plain_start(std::string_view, plain_start&)
{
    return false;
}

bool find_plain_words(std::string_view, std::size_t, record_fields&) { return false; }
#endif

// The value of a token of the plain start: an optional sign and digits, clamped to 32 bits.
[[gnu::always_inline]] inline std::int32_t token_value(const plain_start& s, std::size_t from, std::size_t to)
{
    const char* p = s.text + from;
    const bool negative = *p == '-';
    p += negative;
    const auto digits = static_cast<std::size_t>(s.text + to - p);
    if (digits > 8) {
        cursor c{s.text + from, s.text + to};
        std::int32_t value = 0;
        take_int(c, &value);
        return value;
    }
    const auto magnitude = static_cast<std::int32_t>(eight_digit_value(load_word(p), digits));
    return negative ? -magnitude : magnitude;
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

void scan_record(std::string_view text, record_fields& f)
{
    plain_start s;
    if (!find_plain_start<10>(text, s)) {
        reference::scan_record(text, f);
        return;
    }
    f.major = token_value(s, 0, s.version_dots[0]);
    f.minor = token_value(s, s.version_dots[0] + 1, s.version_dots[1]);
    f.score = token_value(s, s.score_start, s.score_end);
    if (!find_plain_words(text, s.last_end, f)) {
        cursor c{text.data() + s.last_end, text.data() + text.size()};
        scan_record_words(c, f);
    }
}

void scan_log(std::string_view text, log_fields& f)
{
    plain_start s;
    if (!find_plain_start<9>(text, s)) {
        reference::scan_log(text, f);
        return;
    }
    f.score = token_value(s, s.score_start, s.score_end);
    f.tiekey = token_value(s, s.last_start, s.last_end);
}

}  // namespace scoreline
