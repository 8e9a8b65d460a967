#include "log_file.h"
#include "change_check.h"
#include "output_pass.h"
#include "test_print.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rollorder {
namespace {

std::string log_line(int score, int tiekey, const std::string& name = "Ann")
{
    return "3.4.2 " + std::to_string(score) + " 0 12 14 0 61 0 20261211 " + std::to_string(tiekey) +
           " 1 Sam Hum Mal Law " + name + ",x\n";
}

struct log_file : ::testing::Test {
    char path[32] = "/tmp/log_file_XXXXXX";
    int fd = ::mkstemp(path);
    std::string written;
    // An output buffer of a few lines, so that it fills and is sent on many times.
    scoreline::text_output out = scoreline::memory_output(written, 300);

    void fill(const std::string& text)
    {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    void fill_lines(int lines)
    {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += log_line(i, 7);
        fill(text);
    }
    std::size_t size() const { return static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)); }
    ranking_end mapped(std::string_view file)
    {
        key_array keys;
        const ranking_end end = rank_mapped(fd, file, 0, keys, out).end;
        std::free(keys.keys);
        scoreline::flush(out);
        return end;
    }
    ranking_end mapped() { return mapped(map()); }
    ranking_end buffered()
    {
        key_array keys;
        const ranking_end end = rank_unmapped(fd, 0, 0, keys, out).end;
        std::free(keys.keys);
        scoreline::flush(out);
        return end;
    }
    std::string_view map()
    {
        auto file = map_log(fd, size());
        EXPECT_TRUE(file);
        return file.value_or("");
    }
    ~log_file() override
    {
        ::close(fd);
        ::unlink(path);
    }
};

// The way through a buffer must give what the mapped way gives, byte for byte.
TEST_F(log_file, BothWaysGiveTheSameBytes)
{
    const std::string long_name(3000, 'L');
    struct row {
        std::string file;
        std::string want;
        const char* why;
    };
    const row cases[] = {
        {log_line(1, 1) + log_line(3, 1, "B") + log_line(3, 0, "C"),
         log_line(3, 0, "C") + log_line(3, 1, "B") + log_line(1, 1), "ranked by score, then tiekey"},
        {log_line(1, 1, "A") + log_line(1, 1, "B") + log_line(1, 1, "A"),
         log_line(1, 1, "A") + log_line(1, 1, "B") + log_line(1, 1, "A"), "ties in file order"},
        {"3.4.2 1 0 0 0 0 0 0 0 1 x\r\n3.4.2 2 0 0 0 0 0 0 0 1 y\r\n\x1a",
         "3.4.2 2 0 0 0 0 0 0 0 1 y\n3.4.2 1 0 0 0 0 0 0 0 1 x\n", "CR LF lines and a final 0x1A"},
        {log_line(1, 1) + log_line(5, 1, long_name) + log_line(9, 1, "C"),
         log_line(9, 1, "C") + log_line(5, 1, long_name) + log_line(1, 1), "a line longer than the buffers"},
        {log_line(1, 1) + "Murkdelve 3.5\n" + log_line(9, 1), log_line(1, 1), "the read pass stops"},
        {log_line(1, 1) + log_line(9, 1).substr(0, 30), log_line(1, 1), "a last line without its break"},
        {log_line(2147483647, 0) + log_line(-2147483647 - 1, 1000000) + log_line(5, 1),
         log_line(2147483647, 0) + log_line(5, 1) + log_line(-2147483647 - 1, 1000000),
         "keys too wide for one word"},
        {"", "", "an empty file"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        fill(c.file);
        written.clear();
        if (!c.file.empty()) {
            EXPECT_EQ(mapped(), ranking_end::done);
            EXPECT_EQ(written, c.want) << "mapped";
            written.clear();
        }
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        EXPECT_EQ(buffered(), ranking_end::done);
        EXPECT_EQ(written, c.want) << "through a buffer";
    }
}

// Lines far past the 64 KiB buffer, so that positions are told across many refills.
TEST_F(log_file, ThroughABufferKeepsPositionsAcrossRefills)
{
    fill_lines(20000);
    ASSERT_EQ(mapped(), ranking_end::done);
    const std::string through_mapping = written;
    written.clear();
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(buffered(), ranking_end::done);
    EXPECT_TRUE(written == through_mapping);
    EXPECT_EQ(written.substr(0, 12), "3.4.2 19999 ");
}

// The lines of a log whose change time stands go out unchecked: the same bytes as the check of
// every line, both ways; and a watch that has seen a change checks the lines that wait in the
// buffer, so that a rewrite is found.
TEST_F(log_file, TheWatchedWayGivesTheBytesOfTheCheckOfEveryLine)
{
    fill_lines(20000);
    ASSERT_EQ(mapped(), ranking_end::done);
    const std::string every_line = written;
    for (bool through_buffer : {false, true}) {
        SCOPED_TRACE(through_buffer ? "through a buffer" : "mapped");
        change_watch watch = watch_log(fd, 0);
        ASSERT_FALSE(watch.per_line);
        written.clear();
        key_array keys;
        const ranking_end end = through_buffer ? rank_unmapped(fd, 0, 0, keys, out, &watch).end
                                               : rank_mapped(fd, map(), 0, keys, out, &watch).end;
        std::free(keys.keys);
        scoreline::flush(out);
        EXPECT_EQ(end, ranking_end::done);
        EXPECT_TRUE(written == every_line);
        EXPECT_FALSE(watch.per_line);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);  // map() tells the size by seeking to the end
    }
    std::string rewritten;  // each line with another tiekey of the same length
    for (int i = 0; i < 20000; ++i)
        rewritten += log_line(i, 8);
    key_array keys;
    ASSERT_EQ(read_keys(map(), keys), ranking_end::done);
    change_watch watch = watch_log(fd, 0);
    fill(rewritten);
    EXPECT_EQ(write_mapped(map(), keys.keys, static_cast<std::size_t>(keys.count), out, &watch), ranking_end::changed);
    std::free(keys.keys);
}

TEST_F(log_file, AFileCutShortWhileMappedIsReportedNotACrash)
{
    if (std::getenv("EMULATED"))
        GTEST_SKIP() << "qemu-user does not pass a fault of a mapped file on to the program";
    fill_lines(20000);
    std::string_view file = map();
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(mapped(file), ranking_end::changed);
    EXPECT_EQ(written, "");
}

TEST_F(log_file, AFileThatShrankBeforeTheOutputPassIsReported)
{
    fill_lines(3);
    std::string_view file = map();
    ASSERT_EQ(::ftruncate(fd, 10), 0);  // the mapped page is still there; the file is shorter
    EXPECT_EQ(mapped(file), ranking_end::changed);
}

}  // namespace
}  // namespace rollorder
