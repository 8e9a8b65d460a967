#include "list_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

// What a signal handler needs to remove a file this run created: set once before the handlers.
const char* created_name = nullptr;
dev_t created_device;
ino_t created_inode;

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// Only the file this run created goes, and only while the name is still it. stat and unlink
// may be called from a signal handler.
void remove_created()
{
    struct stat info;
    if (created_name && ::stat(created_name, &info) == 0 && info.st_dev == created_device &&
        info.st_ino == created_inode)
        ::unlink(created_name);
    created_name = nullptr;
}

void on_ending_signal(int signal)
{
    remove_created();
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns
}

// Holds the ending signals back until `restore_signals`, which delivers any that came meanwhile.
sigset_t hold_ending_signals()
{
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal : ending_signals)
        sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    return before;
}

void restore_signals(const sigset_t& before) { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

// A signal that the caller set to be ignored stays ignored.
void remove_on_ending_signals()
{
    for (int signal : ending_signals) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            ::signal(signal, on_ending_signal);
    }
}

bool write_all_at(int fd, std::string_view bytes, off_t at)
{
    while (!bytes.empty()) {
        const ssize_t done = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
        at += done;
    }
    return true;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

// The list over a regular file: what could fail for want of space is written where the old list
// is not, first, and made sure of before the old list is touched.
bool write_over(int fd, std::string_view list)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            break;  // a file system without locks is written all the same
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    const auto old_size = static_cast<std::size_t>(info.st_size);
    if (list.size() > old_size) {
        if (!write_all_at(fd, list.substr(old_size), static_cast<off_t>(old_size)) || ::fdatasync(fd) != 0) {
            (void)!::ftruncate(fd, static_cast<off_t>(old_size));
            return false;
        }
        list = list.substr(0, old_size);
    }
    return write_all_at(fd, list, 0) && (list.size() == old_size || ::ftruncate(fd, static_cast<off_t>(list.size())) == 0);
}

}  // namespace

list_file open_list(const char* name)
{
    // A signal between the creation and the handlers that remove what was created would leave
    // an empty list behind: it waits until they are in place.
    const sigset_t before = hold_ending_signals();
    list_file file;
    for (int tries = 0; tries < 3 && file.fd < 0; ++tries) {
        file.fd = ::open(name, O_WRONLY | O_CLOEXEC);
        if (file.fd >= 0 || errno != ENOENT)
            break;
        file.fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        file.created = file.fd >= 0;
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    struct stat info;
    if (file.fd < 0) {
        file.error = errno;
    } else if (file.created && ::fstat(file.fd, &info) == 0) {
        created_device = info.st_dev;
        created_inode = info.st_ino;
        created_name = name;
        remove_on_ending_signals();
    }
    restore_signals(before);
    return file;
}

bool write_list(list_file& file, std::string_view list)
{
    const sigset_t before = hold_ending_signals();
    struct stat info;
    bool written;
    if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode))
        written = write_over(file.fd, list);
    else
        written = write_all(file.fd, list);
    written = ::close(file.fd) == 0 && written;
    file.fd = -1;
    if (!written)
        remove_created();
    created_name = nullptr;
    restore_signals(before);
    return written;
}

void discard_list(list_file& file)
{
    if (file.created)
        remove_created();
}

}  // namespace tallyjoin
