#include "text_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace scoreline {
namespace {

std::string read_all(int fd)
{
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    return got;
}

// A line's text as a file holds it: its line break, or some other byte, stands right after it.
struct held_line {
    std::string bytes;
    std::string_view text() const { return std::string_view(bytes).substr(0, bytes.size() - 1); }
};

TEST(TextOutput, PutLineEndsEachLineWithOneBareLineFeed)
{
    struct row {
        held_line line;
        std::string want;
        const char* why;
    };
    const row cases[] = {
        {{"3.4.2 1 x\n"}, "3.4.2 1 x\n", "a line followed by its line feed goes out with it"},
        {{"3.4.2 1 x\r"}, "3.4.2 1 x\n", "a line whose CR LF was read as a break"},
        {{"3.4.2 1 x"}, "3.4.2 1 \n", "a line followed by other text"},
        {{"\n"}, "\n", "an empty line"},
        {{"\r"}, "\n", "an empty line whose CR LF was read as a break"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        std::string sink;
        text_output out = memory_output(sink);
        put_line(out, c.line.text());
        EXPECT_TRUE(flush(out));
        EXPECT_EQ(sink, c.want);
    }
}

// An output kept in memory is closed by its flush alone: it has no descriptor to close.
TEST(TextOutput, ClosingAnOutputInMemoryFlushesIt)
{
    std::string sink;
    text_output out = memory_output(sink, 16);
    put(out, "abc");
    EXPECT_EQ(sink, "");
    EXPECT_TRUE(close_output(out));
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(sink, "abc");
}

// Pieces as large as the buffer, or larger, after shorter text already sits in it: every byte
// reaches the output once and in order, to a file and to a pipe.
TEST(TextOutput, PiecesAroundTheBufferSizeKeepTheirOrder)
{
    constexpr std::size_t buffer_size = 16;
    for (bool to_pipe : {false, true}) {
        for (std::size_t size : {buffer_size - 1, buffer_size, buffer_size + 1, 3 * buffer_size}) {
            SCOPED_TRACE(testing::Message() << (to_pipe ? "pipe" : "file") << ", a piece of " << size);
            int ends[2];
            char path[] = "/tmp/text_output_XXXXXX";
            if (to_pipe) {
                ASSERT_EQ(::pipe(ends), 0);
            } else {
                ends[1] = ::mkstemp(path);
                ends[0] = ::open(path, O_RDONLY);
                ::unlink(path);
            }
            std::string got;
            std::thread reader([&] { got = to_pipe ? read_all(ends[0]) : std::string(); });
            text_output out = fd_output(ends[1], buffer_size);
            const held_line big{std::string(size, 'b') + "\n"};
            std::string want;
            for (const std::string& piece : {std::string("abc"), std::string("defgh")}) {
                put(out, piece);
                put_line(out, big.text());
                want += piece + big.bytes;
            }
            put(out, "end");
            want += "end";
            EXPECT_TRUE(flush(out));
            ::close(ends[1]);
            reader.join();
            if (!to_pipe)
                got = read_all(ends[0]);
            ::close(ends[0]);
            EXPECT_EQ(got, want);
        }
    }
}

// The edges of what a name may hold as it is: the first and last of each UTF-8 length, the C1
// controls' end, the surrogates (which UTF-8 may not encode), the end of the code space, and
// bytes that start a character but are cut short by the next one.
TEST(TextOutput, ShownNameQuotesWhatIsNoPrintableUtf8)
{
    struct row {
        std::string name;
        std::string shown;
        const char* why;
    };
    const row cases[] = {
        {"", "''", "an empty name"},
        {"plain", "plain", "an ordinary name"},
        {"~", "~", "the last printable ASCII character"},
        {"\a", "''$'\\a'", "BEL, by its shell name"},
        {"a\x1b", "'a'$'\\033'", "ESC, in octal"},
        {"\x7f", "''$'\\177'", "DEL"},
        {"\xc2\x9f", "''$'\\302\\237'", "U+009F, the last C1 control"},
        {"\xc2\xa0", "\xc2\xa0", "U+00A0, the first character after the C1 controls"},
        {"\xdf\xbf", "\xdf\xbf", "U+07FF, the last of two bytes"},
        {"\xe0\xa0\x80", "\xe0\xa0\x80", "U+0800, the first of three bytes"},
        {"\xe0\x9f\xbf", "''$'\\340\\237\\277'", "U+07FF in three bytes, too long a form"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf", "U+D7FF, right before the surrogates"},
        {"\xed\xa0\x80", "''$'\\355\\240\\200'", "U+D800, the first surrogate"},
        {"\xed\xbf\xbf", "''$'\\355\\277\\277'", "U+DFFF, the last surrogate"},
        {"\xee\x80\x80", "\xee\x80\x80", "U+E000, right after the surrogates"},
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "U+10000, the first of four bytes"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "U+10FFFF, the last character"},
        {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'", "past U+10FFFF"},
        {"\xc3\xc3\xa9", "''$'\\303''\xc3\xa9'", "a lead byte before a lead byte: the second starts a character"},
        {"\xe2\xe2\x82\xac", "''$'\\342''\xe2\x82\xac'", "a three-byte lead before a whole character"},
        {"x\xe2\x82", "'x'$'\\342\\202'", "a character cut short by the end"},
        {"\xe2\x82x", "''$'\\342\\202''x'", "a character cut short by a plain byte"},
        {"it's\n", "'it'\\''s'$'\\n'", "a quote beside an escape"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(shown_name(c.name), c.shown);
    }
}

}  // namespace
}  // namespace scoreline
