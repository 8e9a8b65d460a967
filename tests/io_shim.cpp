// Preloaded into a program under test, to make the system fail where a test says:
//   FAIL_IO_AT=N          the Nth read, write, close or mapping of a file fails with EIO (the
//                         error stream excepted, so the program can still say why); FAIL_IO_MARK
//                         names a file that is created when that happens
//   FAIL_REALLOC_FROM=B   realloc of B bytes or more fails, as when memory runs out
//   SHRINK_PATH=P with SHRINK_ON_FSTAT=N or SHRINK_AFTER_MAP=1
//                         file P is cut to half its size at the Nth fstat, or right after it is
//                         mapped: a file that shrinks while it is ranked
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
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

// True when this call is the one to fail.
bool inject_failure()
{
    static const long fail_at = setting("FAIL_IO_AT");
    if (fail_at <= 0 || ++io_calls != fail_at)
        return false;
    if (const char* mark = std::getenv("FAIL_IO_MARK")) {
        using open_fn = int (*)(const char*, int, ...);
        static auto real_open = next_symbol<open_fn>("open");
        int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            next_symbol<int (*)(int)>("close")(fd);
    }
    errno = EIO;
    return true;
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
    return inject_failure() ? -1 : real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    return fd != STDERR_FILENO && inject_failure() ? -1 : real(fd, buffer, size);
}

int close(int fd)
{
    static auto real = next_symbol<int (*)(int)>("close");
    return inject_failure() ? -1 : real(fd);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset)
{
    static auto real = next_symbol<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (fd >= 0 && inject_failure())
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
