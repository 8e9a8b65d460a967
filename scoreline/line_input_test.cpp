#include "line_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace scoreline {
namespace {

// Renders what a reader gives as "L:text" for a line, "U:text" for a final line without a break.
std::string render(line_input& in)
{
    std::string out;
    std::string_view text;
    for (;;) {
        read_status status = read_line(in, text);
        if (status == read_status::end)
            return out;
        if (status == read_status::error)
            return out + "error";
        out += (status == read_status::line ? "L:" : "U:") + std::string(text) + "|";
    }
}

std::string render_split(std::string_view file)
{
    std::string out;
    std::string_view content = without_end_marker(file);
    std::size_t offset = 0;
    std::string_view text;
    for (read_status status; (status = split_line(content, offset, text)) != read_status::end;)
        out += (status == read_status::line ? "L:" : "U:") + std::string(text) + "|";
    return out;
}

struct file_fixture {
    char path[32] = "/tmp/line_input_XXXXXX";
    int fd = ::mkstemp(path);
    explicit file_fixture(std::string_view bytes)
    {
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::lseek(fd, 0, SEEK_SET);
    }
    ~file_fixture()
    {
        ::close(fd);
        ::unlink(path);
    }
};

TEST(LineInput, FollowsTheTextStreamRules)
{
    struct row {
        std::string bytes;
        std::string want;
        const char* why;
    };
    const row cases[] = {
        {"", "", "an empty file"},
        {"a\nb\n", "L:a|L:b|", "lines ended by LF"},
        {"a\r\nb\r\n", "L:a|L:b|", "CR LF reads as LF"},
        {"a\rb\n", "L:a\rb|", "a lone CR is ordinary"},
        {"a\r\r\n", "L:a\r|", "only the CR right before LF goes"},
        {"a\nb", "L:a|U:b|", "a last line without its break"},
        {"a\n\x1a", "L:a|", "a final 0x1A is ignored"},
        {"a\nb\x1a", "L:a|U:b|", "a final 0x1A does not end a line"},
        {"a\x1a\nb\n", "L:a\x1a|L:b|", "a 0x1A elsewhere is ordinary"},
        {"a\n\x1a\x1a", "L:a|U:\x1a|", "only the very last 0x1A goes"},
        {"\x1a", "", "a file of one 0x1A is empty"},
        {"\n\n", "L:|L:|", "blank lines"},
        {"a\r", "U:a\r|", "a CR at the end is ordinary"},
        {std::string("a\0b\n", 4), std::string("L:a\0b|", 6), "a NUL byte is ordinary"},
        {std::string(100000, 'x') + "\n" + "y\n",
         "L:" + std::string(100000, 'x') + "|L:y|", "a line of any length"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        line_input memory = text_input(c.bytes);
        EXPECT_EQ(render(memory), c.want) << "in memory";
        EXPECT_EQ(render_split(c.bytes), c.want) << "split from a whole file";
        for (std::size_t buffer_size : {0u, 1u, 2u, 3u, 7u, 65536u}) {  // (0: taken as 1)
            file_fixture file(c.bytes);
            line_input from_file = fd_input(file.fd, buffer_size);
            EXPECT_EQ(render(from_file), c.want) << "from a file, buffer " << buffer_size;
        }
    }
}

// A file of `bytes`, then a hole of `hole` bytes, then `after`.
struct sparse_fixture : file_fixture {
    sparse_fixture(std::string_view bytes, off_t hole, std::string_view after) : file_fixture(bytes)
    {
        const off_t at = static_cast<off_t>(bytes.size()) + hole;
        EXPECT_EQ(::ftruncate(fd, at), 0);
        EXPECT_EQ(::pwrite(fd, after.data(), after.size(), at), static_cast<ssize_t>(after.size()));
    }
};

// Limited to its last line break, a file gives its lines and never what follows the last break,
// however the buffer meets it, and a hole is read as the zeros it holds; from wherever the
// descriptor stands.
TEST(LineInput, EndsAtTheLastBreak)
{
    const std::string zeros(70000, '\0');
    struct row {
        std::string bytes;
        off_t hole;
        std::string after;
        off_t start;
        std::string want;
        const char* why;
        std::string later = "";  // appended once the reader is limited: the log grows meanwhile
    };
    const row cases[] = {
        {"a\nb\n", 0, "", 0, "L:a|L:b|", "lines ended by LF"},
        {"a\nb", 0, "", 0, "L:a|", "a last line without its break"},
        {"a\n" + std::string(200000, 'x'), 0, "", 0, "L:a|", "a long last line without its break"},
        {"a\nb\x1a", 0, "", 0, "L:a|", "a final 0x1A after a line without its break"},
        {"a\n\x1a", 0, "", 0, "L:a|", "a final 0x1A"},
        {"a\r\nb\r\n", 0, "", 0, "L:a|L:b|", "CR LF"},
        {"a\nb\n", 1 << 20, "", 0, "L:a|L:b|", "a hole after the last break"},
        {"a\nb\n", 1 << 20, "c", 0, "L:a|L:b|", "a hole in a last line without its break"},
        {"a\nb", 1 << 20, "c\nd", 0, "L:a|L:b" + std::string(1 << 20, '\0') + "c|",
         "a hole inside a line"},
        {"a\n" + zeros + "\nb\n", 0, "", 0, "L:a|L:" + zeros + "|L:b|", "a line of zeros in the data"},
        {"a\nb\nc", 0, "", 2, "L:b|", "standing after the first line"},
        {"a\nb\nc", 0, "", 4, "", "standing in the last line"},
        {"a\nb\n", 0, "", 4, "", "standing at the end"},
        {"a\nb\n", 0, "", 4096, "", "standing past the end"},
        {"a\nb\n", 1 << 20, "", 1 << 19, "", "standing in a hole after the last break"},
        // (The zeros end on a block boundary, so the data added starts where the file ended.)
        {"a\n", (1 << 20) - 2, "", 0, "L:a|", "zeros to the end, then lines added after it", "b\nc\n"},
        {"a\n" + std::string(200000, 'x'), 0, "", 0, "L:a|", "a long last line completed after the start",
         "y\nz\n"},
        {"a\nb", 0, "", 0, "L:a|", "a last line completed after the start", "\n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        for (std::size_t buffer_size : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer_size);
            sparse_fixture file(c.bytes, c.hole, c.after);
            ASSERT_EQ(::lseek(file.fd, c.start, SEEK_SET), c.start);
            line_input in = fd_input(file.fd, buffer_size);
            end_at_last_break(in);
            const off_t end = ::lseek(file.fd, 0, SEEK_END);
            ASSERT_EQ(::pwrite(file.fd, c.later.data(), c.later.size(), end), static_cast<ssize_t>(c.later.size()));
            ASSERT_EQ(::lseek(file.fd, c.start, SEEK_SET), c.start);
            EXPECT_EQ(render(in), c.want);
        }
    }
}

// A peek gives the next bytes, across line breaks, but never the bytes after the last break of a
// reader limited to it, nor reads on for more than it was asked.
TEST(LineInput, PeekGivesTheNextBytesUpToTheEnd)
{
    struct row {
        std::string bytes;
        bool limited;  // ends at the last break
        std::size_t count;
        std::string want;
        const char* why;
    };
    const row cases[] = {
        {"3.4.1 x\n", false, 4, "3.4.", "the first bytes of a line"},
        {"a\nbc\n", false, 4, "a\nbc", "bytes of the next lines too"},
        {"a\nb", false, 4, "a\nb", "an input shorter than was asked"},
        {"a\nb", true, 4, "a\n", "not the last line without its break"},
        {"ab", true, 4, "", "a file of one line without its break"},
        {"a\n", true, 4, "a\n", "a file shorter than was asked, ending at its break"},
        {"", false, 4, "", "an empty file"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        for (std::size_t buffer_size : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer_size);
            file_fixture file(c.bytes);
            line_input in = fd_input(file.fd, buffer_size);
            if (c.limited)
                end_at_last_break(in);
            std::string_view start;
            ASSERT_TRUE(peek(in, c.count, start));
            EXPECT_EQ(start, c.want);
            EXPECT_EQ(render(in), render_split(c.limited ? c.bytes.substr(0, c.bytes.rfind('\n') + 1) : c.bytes))
                << "a peek takes nothing";
        }
    }
}

// Passed piece by piece, a line's bytes come as they stand, its break included, and the status
// tells how it ended: "P:" for a piece with more to follow, "L:" for its last, "U:" for the last
// of a last line without its break.
TEST(LineInput, PassLineGivesEachByteOnce)
{
    const auto passed = [](line_input& in) {
        std::string out;
        std::string_view piece;
        for (int pieces = 0; pieces < 1000; ++pieces) {
            piece = {};  // an end with no bytes left gives no piece
            const read_status status = pass_line(in, piece);
            if (status == read_status::error)
                return out + "error";
            out += (status == read_status::line ? "L:" : status == read_status::partial ? "P:" : "U:") +
                   std::string(piece) + "|";
            if (status == read_status::unterminated)
                return out;
        }
        return out;
    };
    struct row {
        std::string bytes;
        std::string in_memory;  // what a reader of text in memory gives, the whole held at once
        const char* why;
    };
    const row cases[] = {
        {"ab\ncd\n", "L:ab\n|L:cd\n|U:|", "lines, their breaks included"},
        {"a\r\nb", "L:a\r\n|U:b|", "a CR LF as it stands, and a last line without its break"},
        {"abc", "U:abc|", "only a line without its break"},
        {"", "U:|", "nothing"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        line_input memory = text_input(c.bytes);
        EXPECT_EQ(passed(memory), c.in_memory);
        for (std::size_t buffer_size : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer_size);
            file_fixture file(c.bytes);
            line_input in = fd_input(file.fd, buffer_size);
            // The pieces, put together, are the file; the statuses mark where each line ended.
            std::string joined, ends;
            std::string_view piece;
            for (read_status status; (status = pass_line(in, piece = {})) != read_status::unterminated;) {
                ASSERT_NE(status, read_status::error);
                joined += piece;
                if (status == read_status::line)
                    ends += std::to_string(joined.size()) + " ";
                ASSERT_LE(joined.size(), c.bytes.size());
            }
            joined += piece;
            EXPECT_EQ(joined, c.bytes);
            std::string want_ends;
            for (std::size_t at = c.bytes.find('\n'); at != std::string::npos; at = c.bytes.find('\n', at + 1))
                want_ends += std::to_string(at + 1) + " ";
            EXPECT_EQ(ends, want_ends);
        }
    }
}

// A read that fails while a long line is passed on ends the line with the error, not with its end.
TEST(LineInput, AFailedReadWhileALineIsPassedIsAnError)
{
    file_fixture file(std::string(100, 'x') + "\n");
    line_input in = fd_input(file.fd, 16);
    std::string_view text;
    ASSERT_EQ(read_line(in, text, 8), read_status::partial);
    std::string_view piece;
    ASSERT_EQ(pass_line(in, piece), read_status::partial);
    // The descriptor comes to name a folder of the test's own, whose reads fail.
    char folder_path[] = "/tmp/line_input_XXXXXX";
    ASSERT_NE(::mkdtemp(folder_path), nullptr);
    const int folder = ::open(folder_path, O_RDONLY | O_DIRECTORY);
    ::rmdir(folder_path);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::dup2(folder, file.fd), file.fd);
    ::close(folder);
    EXPECT_EQ(pass_line(in, piece), read_status::error);
    EXPECT_EQ(in.error, EISDIR);
    EXPECT_EQ(pass_line(in, piece), read_status::error) << "the failure sticks";
}

TEST(LineInput, ReportsAReadErrorInsteadOfAnEnd)
{
    int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    line_input in = fd_input(fd);
    std::string_view text;
    EXPECT_EQ(read_line(in, text), read_status::error);
    EXPECT_NE(in.error, 0);
    EXPECT_EQ(read_line(in, text), read_status::error) << "the failure sticks";
    ::close(fd);
}

}  // namespace
}  // namespace scoreline
