#include "line_input.h"

#include <gtest/gtest.h>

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
        for (std::size_t buffer_size : {1u, 2u, 3u, 7u, 65536u}) {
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
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        for (std::size_t buffer_size : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << "buffer " << buffer_size);
            sparse_fixture file(c.bytes, c.hole, c.after);
            ASSERT_EQ(::lseek(file.fd, c.start, SEEK_SET), c.start);
            line_input in = fd_input(file.fd, buffer_size);
            end_at_last_break(in);
            EXPECT_EQ(render(in), c.want);
        }
    }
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
