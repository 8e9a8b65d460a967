#include "tool_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
}  // namespace scoreline
