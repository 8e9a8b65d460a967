/*
 * Tells whether the inputs and outputs of a run are the same object, opens inputs, and waits for
 * file locks. Opening or naming a file yields an identity taken from its stat data, and the
 * comparisons work on those identities alone, with no further system call. The record of which
 * standard descriptors were closed at the start is shared state: hold_standard_descriptors fills
 * it, and the opening and naming functions read it, so it has to run before them and before
 * anything else opens a descriptor.
 */
#include "tool_files.h"
#include "tool_frame.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace scoreline {
namespace {

// Indexed by descriptor number; false until hold_standard_descriptors finds that descriptor
// closed.
bool closed_at_start[3];

bool same_file(const file_identity& a, const file_identity& b)
{
    // Inode numbers are unique only within one file system, hence the device. Two unknown
    // identities never match, although their fields are equal.
    return a.known && b.known && a.type == b.type && a.device == b.device && a.inode == b.inode;
}

file_identity identity(const struct stat& info)
{
    return {true, static_cast<mode_t>(info.st_mode & S_IFMT), info.st_dev, info.st_ino};
}

}  // namespace

bool lock_within(int fd, int operation, long patience_ms)
{
    // A lock cannot be waited for with a time limit: it is asked for again, at growing intervals.
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // Pauses run 1, 2, 4 and so on up to 64 ms. With a patience of 20 they are about 1, 2, 4 and
    // 8, then the 5 or so that remain. A patience of 0 still makes one attempt.
    for (long pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 64L)) {
        if (::flock(fd, operation | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            return true;
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= patience_ms)
            return false;
        const long sleep_ms = std::min(pause_ms, patience_ms - waited_ms);
        const timespec pause{sleep_ms / 1000, sleep_ms % 1000 * 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void lock(int fd, int operation)
{
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int follow_link(const std::string& path, std::string& target)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return EINVAL;
    // Links under /proc report a size of 0, so the spare bytes are what holds their targets.
    std::string to(static_cast<std::size_t>(info.st_size) + 256, '\0');
    const ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
    if (length < 0)
        return errno;
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it.
    if (static_cast<std::size_t>(length) == to.size())
        return ENAMETOOLONG;  // the link changed meanwhile
    to.resize(static_cast<std::size_t>(length));
    // `target` may be the same string as `path`, as in names_closed_stream: it is assigned only
    // once the new value is built. A link games/log to "old" gives games/old.
    target = to.front() == '/' ? to : folder_of(path) + "/" + to;
    return 0;
}

bool names_closed_stream(const char* name)
{
    if (!closed_at_start[STDIN_FILENO] && !closed_at_start[STDOUT_FILENO] && !closed_at_start[STDERR_FILENO])
        return false;
    // The process's descriptors, and the same as the calling thread's (/proc/thread-self/fd).
    const std::string own_process = "/proc/" + std::to_string(::getpid());
    const std::string own_descriptors = own_process + "/fd";
    const std::string own_thread_descriptors = own_process + "/task/" + std::to_string(::gettid()) + "/fd";
    std::string path = name;
    for (int links = 0; links < 40; ++links) {
        const std::size_t slash = path.find_last_of('/');
        const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
        // Only the folder is resolved, the last part stays as written. /dev/stdin matches nothing
        // at first; its link leads to /proc/self/fd/0, whose folder resolves to this process's
        // own.
        if (char* real = ::realpath(folder_of(path).c_str(), nullptr)) {
            const bool descriptors = own_descriptors == real || own_thread_descriptors == real;
            std::free(real);
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
                if (descriptors && closed_at_start[fd] && last == std::to_string(fd))
                    return true;
        }
        // Each link on the way is followed by hand: the system's own would end at the root
        // folder that holds the closed descriptor.
        if (follow_link(path, path) != 0)
            return false;
    }
    return false;
}

file_identity identity_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return {};
    return identity(info);
}

file_identity identity_of_name(const char* name)
{
    // A held descriptor would give the root folder's identity, so a closed one is reported as
    // unknown.
    if (is_standard_stream(name))
        return closed_at_start[STDIN_FILENO] ? file_identity{} : identity_of(STDIN_FILENO);
    struct stat info;
    if (::stat(name, &info) != 0)
        return {};
    return identity(info);
}

bool same_regular_file(const file_identity& first, const file_identity& second)
{
    return first.type == S_IFREG && same_file(first, second);
}

bool writes_into(const file_identity& output, const file_identity& input)
{
    return (input.type == S_IFREG || input.type == S_IFIFO) && same_file(output, input);
}

bool one_stream(const file_identity& first, const file_identity& second)
{
    return (first.type == S_IFIFO || first.type == S_IFSOCK) && same_file(first, second);
}

opened_input open_input(const char* name)
{
    opened_input in;
    if (is_standard_stream(name)) {
        if (closed_at_start[STDIN_FILENO]) {
            in.error = EBADF;
            return in;
        }
        // Standard input is borrowed, so the failure path below leaves it open.
        in.fd = STDIN_FILENO;
    } else if (names_closed_stream(name)) {
        in.error = EBADF;
        return in;
    } else {
        in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            in.error = errno;
            return in;
        }
    }
    struct stat info;
    const bool known = ::fstat(in.fd, &info) == 0;
    if (known) {
        in.identity = identity(info);
        in.size = info.st_size;
    }
    if (!known || in.identity.type == S_IFDIR) {
        // errno is still fstat's here; the close comes after it is read.
        in.error = known ? EISDIR : errno;
        if (in.fd != STDIN_FILENO)
            ::close(in.fd);
        in.fd = -1;
    }
    return in;
}

void hold_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closed_at_start[fd] = true;
        // open returns the lowest free number, which is `fd` itself because the loop goes upwards
        // and the lower ones are already taken.
        if (::open("/", O_RDONLY | O_DIRECTORY) < 0)
            ::open("/dev/null", O_RDONLY);
    }
}

void fail_writes_past_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace scoreline
