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

}  // namespace
}  // namespace scoreline
