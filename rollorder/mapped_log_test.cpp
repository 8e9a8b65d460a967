/*
 * Ranks a real temporary file through its mapping, where truncating the file after it is mapped
 * brings out the unreadable and changed results.
 */
#include "mapped_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rollorder {
namespace {

struct log_file : ::testing::Test {
    // mkstemp writes the final name into this array, so it must be declared, and so initialized,
    // before fd.
    char path[32] = "/tmp/mapped_log_XXXXXX";
    int fd = ::mkstemp(path);
    std::string written;
    scoreline::text_output out = scoreline::memory_output(written);

    void fill(int lines)
    {
        std::string text;
        // Only the second field differs, so with three lines the last one, holding 2, ranks first.
        for (int i = 0; i < lines; ++i)
            text += "3.4.2 " + std::to_string(i) + " 0 12 14 0 61 0 20261211 7 1 Sam Hum Mal Law Ann,x\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string_view map()
    {
        // The size is measured here, so fill has to run before this.
        auto file = map_log(fd, static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
        EXPECT_TRUE(file);
        return file.value_or("");
    }
    ~log_file() override
    {
        ::close(fd);
        ::unlink(path);
    }
};

TEST_F(log_file, RanksAMappedFile)
{
    fill(3);
    EXPECT_EQ(rank_mapped(fd, map(), out), ranking_end::written);
    EXPECT_EQ(written.substr(0, 8), "3.4.2 2 ");
}

TEST_F(log_file, AFileCutShortWhileMappedIsReportedNotACrash)
{
    fill(20000);
    std::string_view file = map();
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(rank_mapped(fd, file, out), ranking_end::unreadable);
    // The read pass faults before any line is put out, and rank_mapped flushes only after a
    // written end.
    EXPECT_EQ(written, "");
}

TEST_F(log_file, AFileThatShrankBeforeTheOutputPassIsReported)
{
    fill(3);
    std::string_view file = map();
    ASSERT_EQ(::ftruncate(fd, 10), 0);  // the mapped page is still there; the file is shorter
    // The 10 bytes fstat reports are fewer than were mapped, which ends the ranking before
    // write_ranked is called.
    EXPECT_EQ(rank_mapped(fd, file, out), ranking_end::changed);
}

}  // namespace
}  // namespace rollorder
