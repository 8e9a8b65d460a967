#include "tool_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scoreline {
namespace {

file_identity file(mode_t type, dev_t device, ino_t inode) { return {true, type, device, inode}; }

// Which outputs would write into an input, and which inputs are one stream: the same file is the
// same device and inode, never the inode alone.
TEST(ToolFiles, TheSameFileIsTheSameDeviceAndInode)
{
    struct row {
        file_identity output, input;
        bool writes_into, one_stream;
        const char* why;
    };
    const row cases[] = {
        {file(S_IFREG, 1, 5), file(S_IFREG, 1, 5), true, false, "one regular file"},
        {file(S_IFREG, 2, 5), file(S_IFREG, 1, 5), false, false, "the same inode on another file system"},
        {file(S_IFREG, 1, 6), file(S_IFREG, 1, 5), false, false, "another file"},
        {file(S_IFIFO, 9, 5), file(S_IFIFO, 9, 5), true, true, "one pipe or FIFO"},
        {file(S_IFIFO, 8, 5), file(S_IFIFO, 9, 5), false, false, "pipes of two file systems"},
        {file(S_IFSOCK, 7, 5), file(S_IFSOCK, 7, 5), false, true, "one socket: read and written apart"},
        {file(S_IFCHR, 3, 5), file(S_IFCHR, 3, 5), false, false, "one device, as /dev/null twice"},
        {file_identity{}, file_identity{}, false, false, "nothing known"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(writes_into(c.output, c.input), c.writes_into);
        EXPECT_EQ(one_stream(c.output, c.input), c.one_stream);
    }
}

// A lock that another open of the file holds whole is waited for only as long as asked, then
// taken once it goes; a descriptor that takes no lock at all is none to wait for.
// The folder a name is in, where a relative link's target is read from.
TEST(ToolFiles, FolderOfAName)
{
    struct row {
        const char* path;
        const char* folder;
        const char* why;
    };
    const row cases[] = {
        {"log", ".", "a bare name"},
        {"games/log", "games", "a relative name"},
        {"/var/games/log", "/var/games", "an absolute name"},
        {"/log", "/", "a name in the root folder"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(folder_of(c.path), c.folder);
    }
}

TEST(ToolFiles, LockWithinWaitsOnlyForALockThatExcludesIt)
{
    char path[] = "/tmp/tool_files_XXXXXX";
    const int holder = ::mkstemp(path);
    ASSERT_GE(holder, 0);
    const int reader = ::open(path, O_RDONLY);
    const int other_reader = ::open(path, O_RDONLY);
    ::unlink(path);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(lock_within(reader, LOCK_SH, 20)) << "held whole";
    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    EXPECT_TRUE(lock_within(reader, LOCK_SH, 20)) << "let go";
    EXPECT_TRUE(lock_within(other_reader, LOCK_SH, 0)) << "shared with another reader";
    EXPECT_NE(::flock(holder, LOCK_EX | LOCK_NB), 0) << "the shared locks are held";
    EXPECT_FALSE(lock_within(holder, LOCK_EX, 20)) << "a whole lock waits for the shared ones";
    ASSERT_EQ(::flock(reader, LOCK_UN), 0);
    ASSERT_EQ(::flock(other_reader, LOCK_UN), 0);
    EXPECT_TRUE(lock_within(holder, LOCK_EX, 20)) << "a whole lock, once they are let go";
    EXPECT_TRUE(lock_within(-1, LOCK_SH, 20)) << "no descriptor";
    ::close(holder);
    ::close(reader);
    ::close(other_reader);
}

}  // namespace
}  // namespace scoreline
