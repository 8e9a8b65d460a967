// Preloaded into a program under test, to make the system fail where a test says:
//   FAIL_IO_AT=N          the Nth read, write, close or mapping of a file fails with EIO (the
//                         error stream excepted, so the program can still say why); FAIL_IO_MARK
//                         names a file that is created when that happens
//                         (the mark file says which kind of call it was: read, write, map,
//                         close, or written-close for a descriptor that was written to)
//   FAIL_REALLOC_FROM=B   realloc of B bytes or more fails, as when memory runs out
//   FAIL_MALLOC_FROM=B    the same for malloc, and so for operator new
//   FAIL_MAP=1            no file can be mapped
//   FAIL_WRITTEN_CLOSE=1  every close of a descriptor that was written to fails
//   IN_PIECES=1           every read and write takes at most a third of what it is asked for
//                         (at least one byte), and every third call is interrupted (EINTR)
//   SHRINK_PATH=P with SHRINK_ON_FSTAT=N, SHRINK_AFTER_MAP=1 or SHRINK_ON_PREAD=N
//                         file P is cut to half its size at the Nth fstat, right after it is
//                         mapped, or at the Nth positioned read: a file that shrinks while it
//                         is ranked
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class F>
F next_symbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

std::atomic<long> io_calls{0};
std::atomic<bool> written_to[1024];

// True when this call is the one to fail.
bool inject_failure(const char* kind)
{
    static const long fail_at = setting("FAIL_IO_AT");
    if (fail_at <= 0 || ++io_calls != fail_at)
        return false;
    if (const char* mark = std::getenv("FAIL_IO_MARK")) {
        using open_fn = int (*)(const char*, int, ...);
        static auto real_open = next_symbol<open_fn>("open");
        static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
        int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!real_write(fd, kind, std::strlen(kind));
            next_symbol<int (*)(int)>("close")(fd);
        }
    }
    errno = EIO;
    return true;
}

// True when a read or write is to fail (errno says how); otherwise `size` is what it may take:
// with IN_PIECES set, a third of what it asked for, and every third call is interrupted.
bool interfere(const char* kind, size_t& size)
{
    static const bool in_pieces = setting("IN_PIECES");
    static std::atomic<long> calls{0};
    if (inject_failure(kind))
        return true;
    if (!in_pieces || size == 0)
        return false;
    if (++calls % 3 == 0) {
        errno = EINTR;
        return true;
    }
    size = size / 3 > 0 ? size / 3 : 1;
    return false;
}

void shrink()
{
    const char* path = std::getenv("SHRINK_PATH");
    struct stat info;
    using stat_fn = int (*)(const char*, struct stat*);
    static auto real_stat = next_symbol<stat_fn>("stat");
    if (path && real_stat(path, &info) == 0)
        ::truncate(path, info.st_size / 2);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size)
{
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    if (interfere("read", size))
        return -1;
    return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    static std::atomic<long> calls{0};
    static const long shrink_on = setting("SHRINK_ON_PREAD");
    if (shrink_on > 0 && ++calls == shrink_on)
        shrink();
    if (interfere("read", size))
        return -1;
    return real(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd == STDERR_FILENO)
        return real(fd, buffer, size);
    if (fd >= 0 && fd < 1024)
        written_to[fd] = true;
    if (interfere("write", size))
        return -1;
    return real(fd, buffer, size);
}

// A close that fails after a write to the descriptor loses what the system had yet to store.
int close(int fd)
{
    static auto real = next_symbol<int (*)(int)>("close");
    static const bool fail_written = setting("FAIL_WRITTEN_CLOSE");
    const bool written = fd >= 0 && fd < 1024 && written_to[fd];
    if (written && fail_written) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return inject_failure(written ? "written-close" : "close") ? -1 : real(fd);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset)
{
    static auto real = next_symbol<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    static const bool fail_map = setting("FAIL_MAP");
    if (fd >= 0 && (fail_map || inject_failure("map")))
        return MAP_FAILED;
    void* mapped = real(address, size, protection, flags, fd, offset);
    if (fd >= 0 && mapped != MAP_FAILED && setting("SHRINK_AFTER_MAP"))
        shrink();
    return mapped;
}

int fstat(int fd, struct stat* info)
{
    static auto real = next_symbol<int (*)(int, struct stat*)>("fstat");
    static std::atomic<long> calls{0};
    static const long shrink_on = setting("SHRINK_ON_FSTAT");
    if (shrink_on > 0 && ++calls == shrink_on)
        shrink();
    return real(fd, info);
}

void* __libc_malloc(size_t size);

void* malloc(size_t size)
{
    static const long from = setting("FAIL_MALLOC_FROM");
    if (from > 0 && size >= static_cast<size_t>(from)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* realloc(void* block, size_t size)
{
    static auto real = next_symbol<void* (*)(void*, size_t)>("realloc");
    static const long from = setting("FAIL_REALLOC_FROM");
    if (from > 0 && size >= static_cast<size_t>(from)) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(block, size);
}

}  // extern "C"
