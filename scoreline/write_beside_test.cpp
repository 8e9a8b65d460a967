#include "text_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace scoreline {
namespace {

struct scratch_file : ::testing::Test {
    char path[32] = "/tmp/write_beside_XXXXXX";
    int fd = ::mkstemp(path);
    ~scratch_file() override { ::unlink(path); }
    std::string content() const
    {
        std::string got;
        const int in = ::open(path, O_RDONLY);
        char chunk[65536];
        for (ssize_t n; (n = ::read(in, chunk, sizeof chunk)) > 0;)
            got.append(chunk, static_cast<std::size_t>(n));
        ::close(in);
        return got;
    }
};

// Through the second thread the file gets the bytes a plain flush writes, in their order: many
// buffers, flushes of part of one, and a text longer than a buffer, which goes out after what
// was handed on before it.
TEST_F(scratch_file, WrittenBesideGivesThePlainBytes)
{
    text_output out = fd_output(fd, 4096);
    ASSERT_TRUE(write_beside(out));
    std::string want;
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + (i % 97 == 0 ? std::string(9000, 'L') : "") + "\n";
        put(out, piece);
        want += piece;
        if (i % 1000 == 0)
            flush(out);
    }
    ASSERT_TRUE(close_output(out));
    EXPECT_EQ(out.writer, nullptr);
    EXPECT_TRUE(content() == want);
}

// A write of the second thread that fails is the output's failure, by the close at the latest,
// and nothing after it is written.
TEST_F(scratch_file, AFailedWriteBesideIsTheOutputsFailure)
{
    const int read_only = ::open(path, O_RDONLY);
    text_output out = fd_output(read_only, 4096);
    ASSERT_TRUE(write_beside(out));
    for (int i = 0; i < 100; ++i)
        put(out, std::string(1000, 'x'));
    EXPECT_FALSE(close_output(out));
    EXPECT_EQ(out.error, EBADF);
    EXPECT_EQ(content(), "");
    ::close(fd);
}

// Never for an output kept in memory: the caller's thread fills and drains it.
TEST(WriteBeside, NotForAnOutputInMemory)
{
    std::string sink;
    text_output out = memory_output(sink, 4096);
    EXPECT_FALSE(write_beside(out));
}

}  // namespace
}  // namespace scoreline
