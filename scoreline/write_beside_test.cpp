#include "text_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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

// The signals blocked in the thread `tid` of this process, as the system tells them.
std::uint64_t blocked_signals(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16);
    ADD_FAILURE() << "no SigBlk for thread " << tid;
    return 0;
}

// The second thread takes no asynchronous signal, but keeps those its own writes or faults raise;
// the caller's thread is left as it was.
TEST_F(scratch_file, TheSecondThreadTakesOnlyTheSignalsItRaises)
{
    if (std::getenv("EMULATED"))
        GTEST_SKIP() << "qemu-user keeps the program's signal masks to itself, not in the system's";
    const pid_t caller = ::gettid();
    const std::uint64_t caller_before = blocked_signals(caller);
    text_output out = fd_output(fd, 4096);
    ASSERT_TRUE(write_beside(out));
    for (const char* piece : {"a\n", "b\n"}) {  // the second waits until the thread wrote the first
        put(out, piece);
        ASSERT_TRUE(flush(out));
    }
    pid_t writer = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    while (const dirent* task = ::readdir(tasks))
        if (task->d_name[0] != '.' && std::atoi(task->d_name) != caller)
            writer = std::atoi(task->d_name);
    ::closedir(tasks);
    ASSERT_NE(writer, 0);
    const std::uint64_t in_writer = blocked_signals(writer);
    const auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
    for (int other : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH, SIGTSTP}) {
        SCOPED_TRACE(strsignal(other));
        EXPECT_NE(in_writer & bit(other), 0u) << "an asynchronous signal left open in the second thread";
    }
    for (int own : {SIGPIPE, SIGXFSZ, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        SCOPED_TRACE(strsignal(own));
        EXPECT_EQ(in_writer & bit(own), 0u) << "a signal of the thread's own writes or faults blocked in it";
    }
    EXPECT_EQ(blocked_signals(caller), caller_before);
    ASSERT_TRUE(close_output(out));
    EXPECT_EQ(content(), "a\nb\n");
}

// Never for an output kept in memory: the caller's thread fills and drains it.
TEST(WriteBeside, NotForAnOutputInMemory)
{
    std::string sink;
    text_output out = memory_output(sink, 4096);
    EXPECT_FALSE(write_beside(out));
}

// Nor a second thread beside the first: the bytes go out once, through the first.
TEST_F(scratch_file, NoSecondThreadBesideTheFirst)
{
    text_output out = fd_output(fd, 4096);
    ASSERT_TRUE(write_beside(out));
    output_writer* const first = out.writer;
    EXPECT_FALSE(write_beside(out));
    EXPECT_EQ(out.writer, first);
    put(out, "a\n");
    ASSERT_TRUE(close_output(out));
    EXPECT_EQ(content(), "a\n");
}

}  // namespace
}  // namespace scoreline
