#include "tool_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scoreline {
namespace {

bool closed_at_start[3];

bool same_file(const file_identity& a, const file_identity& b)
{
    return a.known && b.known && a.type == b.type && a.device == b.device && a.inode == b.inode;
}

file_identity identity(const struct stat& info)
{
    return {true, static_cast<mode_t>(info.st_mode & S_IFMT), info.st_dev, info.st_ino};
}

}  // namespace

file_identity identity_of(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return {};
    return identity(info);
}

file_identity identity_of_name(const char* name)
{
    if (std::strcmp(name, "-") == 0)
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
    if (std::strcmp(name, "-") == 0) {
        if (closed_at_start[STDIN_FILENO]) {
            in.error = EBADF;
            return in;
        }
        in.fd = STDIN_FILENO;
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
        if (::open("/", O_RDONLY | O_DIRECTORY) < 0)
            ::open("/dev/null", O_RDONLY);
    }
}

void fail_writes_past_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace scoreline
