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
//   REPLACE_PATH=P with REPLACE_WITH=Q and REPLACE_ON_FSTAT=N or REPLACE_ON_PREAD=N
//                         file P is given the content of file Q in place (written over from its
//                         start, then cut to Q's length) at the Nth fstat or positioned read: a
//                         log rewritten, rotated or grown while it is ranked
//                         REPLACE_BY=pwrite writes Q's content with positioned writes instead;
//                         REPLACE_BY=extend leaves the content and makes P 64 KiB longer (a hole,
//                         as ftruncate makes it); REPLACE_ON_READ=N and REPLACE_ON_REALLOC=N put it
//                         at the Nth read, or the Nth realloc of a mebibyte or more (the key
//                         block's, not a runtime's own), instead: while the read pass reads the log;
//                         REPLACE_ON_WRITE=N at the Nth write to standard output: while it is written
//   CTIME_AGE_MS=T        fstat of a regular file other than the standard streams tells a change
//                         time T ms earlier than it is: a log that has stood quiet (with
//                         CTIME_STILL, a T below 0 tells one later than the clock: a clock set back)
//   CTIME_STILL=1         ... and the change time the first such fstat told, ever after: a change
//                         that the file system does not date, as through another's shared mapping;
//                         CTIME_STILL=now: that first change time is the clock's at that fstat,
//                         less CTIME_AGE_MS: a log that was being written as the run began
//   FS_TYPE=M             fstatfs tells the file-system type M (0x6969 for NFS): a log on a file
//                         system whose change times another machine sets
//   LINK_PATH=P with LINK_TO=Q
//                         right before P is opened for writing, P becomes a symbolic link to Q:
//                         a name that turns into a link to an input between a check and the open
//   FULL_AFTER=B          files other than the standard streams grow by B bytes in all: the
//                         write that reaches the limit is cut short there, as a disk does, and
//                         every write after it that would grow a file fails with ENOSPC; bytes
//                         written over a regular file's old ones take no room
//   WRITES_RETURN_ZERO=1  every write or positioned write of bytes, but to the error stream,
//                         returns 0 and writes nothing: a call that takes no byte, which a loop
//                         that writes every byte must not call again for ever
//   WRITE_DELAY_MS=T      every write or positioned write to a file other than the standard
//                         streams waits T ms first: a slow disk
//   OUTPUT_DELAY_MS=T     every write to standard output waits T ms first: a slow output, still
//                         being written as the program ends
//   FAIL_CALL=NAME with FAIL_CALL_AT=N and FAIL_CALL_ERRNO=E (default EIO)
//                         the Nth call of NAME fails with errno E, NAME one of write and pwrite
//                         (to files other than the standard streams), pread (of a file open for
//                         writing: an output read back), fsync, fdatasync,
//                         ftruncate, fchown, fchmod, linkat, rename (renameat and renameat2
//                         too), flistxattr, fsetxattr, fstat (of files other than the
//                         standard streams), fstatfs, flock; FAIL_CALL_MARK names a file that is
//                         created when that happens; FAIL_CALL_AT=0: every call of NAME fails,
//                         as on a file system that answers so each time (ENOTSUP to flistxattr)
//   READ_LIMIT=B          a read or positioned read of a regular file that would reach past its
//                         byte B fails with EIO: a tail that the program must leave unread
//   FAIL_OUTPUT_AT=N with FAIL_OUTPUT_ERRNO=E (default EIO)
//                         the Nth write to standard output fails with errno E, and every one
//                         after it too (a full disk, a failed device, a closed pipe stay so)
//                         FAIL_OUTPUT_ONCE=1: that write only, and those after it go through
//                         again: a failure that passes, as a disk's room freed
//   GROW_PATH=P           every read appends 1000 copies of the first line of P to P: a log the
//                         game keeps adding to while it is ranked
//   LONGER_BY=B           every file but the standard streams tells B bytes more than it holds:
//                         a mapping whose last pages cannot be read, though the file is as long
//   TMPFILE_ERRNO=E       an open of a file with no name (O_TMPFILE) fails with errno E
//   LINK_WHEN_MISSING=1 with LINK_PATH=P and LINK_TO=Q
//                         right after an open of P finds it missing, P becomes a symbolic link to
//                         Q (once): a missing name that turns into a link to an input
//   SIGNAL_CALL=NAME with SIGNAL_CALL_AT=N and SIGNAL_CALL_SIGNAL=S
//                         signal S is raised in the process at the Nth call of NAME (one of the
//                         calls FAIL_CALL knows), before it is made
//   XATTR_HIDDEN=B        a query of the size of a file's attribute names tells B bytes more than
//                         the listing holds, as overlayfs does for the names it hides
//   FAIL_LOOKUP=NAME with FAIL_LOOKUP_ERRNO=E (default EIO)
//                         every look-up of a name whose last part is NAME, links not followed
//                         (lstat, fstatat), fails with errno E
//   INODE_FLAGS_ERRNO=E   every query or setting of a file's inode flags (the ioctls
//                         FS_IOC_GETFLAGS and FS_IOC_SETFLAGS) fails with errno E: a file system
//                         that keeps no flags (ENOTTY, EOPNOTSUPP, EINVAL, ENOSYS) or refuses them;
//                         FAIL_CALL also knows them, as getflags and setflags
//   PROJECT_ID=N with PROJECT_MARK=F
//                         the first file whose project ID is asked (the ioctl FS_IOC_FSGETXATTR)
//                         tells ID N, and a setting of ID N (FS_IOC_FSSETXATTR) is told done
//                         without being made and appends "INODE N\n" to F, INODE the file's: a
//                         file of a project, on a file system that may keep none; FAIL_CALL also
//                         knows the two ioctls, as fsgetxattr and fssetxattr
//   FAIL_CALL=readlinkat  (with FAIL_CALL_AT and FAIL_CALL_ERRNO as above) the Nth read of a link's
//                         target fails: a link a disk cannot read, or no link by then (EINVAL);
//                         FAIL_CALL=fstatat: the Nth look-up of a name in a folder, links not followed
//   EMPTY_LINKS=1         every read of a link's target finds it empty: a link to nothing, as a
//                         file system made elsewhere may hold
//   SWAP_PATH=P with SWAP_ON_LOOKUP=N or SWAP_ON_OPEN=N
//                         right before the Nth look-up (fstatat, links not followed) of a name whose
//                         last part is P, or the Nth open of it for writing (0: before every one),
//                         the name is given to another file, holding "another run's\n" (made under
//                         it where it is missing): a name that another program takes or replaces
//                         under the run, once or without end; SWAP_EVERY=K: at the Nth, then every
//                         Kth after it (a name replaced at one step of each try)
//   FAIL_UNLINK=1         every unlink fails with EPERM
//   SIGNAL_ON_CREATE=S    signal S is raised in the process right after an open creates a file
//                         (O_CREAT with O_EXCL): an interrupt that comes the moment an output exists
//   REPLACE_CREATED=1     right after an open creates a file (O_CREAT with O_EXCL), its name is
//                         given to another file, holding "another run's\n": a name taken over
//                         between its making and its removal
//   RAISE_BUS_ON_WRITE=1  the first write to standard output raises SIGBUS in the process (=2: sends
//                         it by kill, as another process would, rather than by raise), as a
//                         signal sent from outside would
//   REMOVE_NAMED_OUTPUTS=1
//                         every name the program opens for writing or renames a file to is
//                         removed as it exits: the mistake of a tool that removes the output it
//                         named, with which the suite must still leave alone all it did not make
//   FAIL_SEEK=WHENCE with FAIL_SEEK_AT=N and FAIL_SEEK_ERRNO=E (default EIO)
//                         the Nth lseek with WHENCE (SEEK_SET, SEEK_CUR, SEEK_END, SEEK_DATA or
//                         SEEK_HOLE) fails with errno E: a file system that cannot seek so (EINVAL),
//                         or a device that fails; the shim's own seeks count too
//   STOP_AT=N[,N...] with STOP_FIFO=P and STOP_GO=Q
//                         right before the Nth call the shim counts (open, openat, close, read,
//                         write, pread, pwrite and fstat of files other than the standard streams,
//                         fstatat, lstat, flock, linkat, rename, renameat, renameat2, unlink,
//                         unlinkat, fsync, fdatasync, ftruncate, fchown, fchmod, flistxattr,
//                         fgetxattr, fsetxattr, the inode flags' and project IDs' ioctls,
//                         readlinkat, fstatfs), the
//                         program writes "ID stop N NAME\n" into the FIFO P (STOP_ID=ID, 0 by
//                         default) and waits, its other threads going on, until a line is written
//                         into the FIFO Q, which it holds open meanwhile so that the line is never
//                         lost: a test stops it in a window of its own choosing, acts, and lets it
//                         go on, with no clock involved; STOP_CALL=NAME counts the calls of NAME
//                         only; STOP_TRACE=F appends "N NAME FD ARGUMENT\n" to F at every counted
//                         call (FD the descriptor or folder, ARGUMENT the name or flock's
//                         operation), so that a test can tell which calls a run makes
#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

template <class F>
F next_symbol(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Where file offsets are wider than the target's word (a 32-bit build with 64-bit offsets), the
// headers turn calls that take an offset or a size of a file into their 64-bit entry points, and
// so do the definitions below: the real calls they forward to are those entry points too.
constexpr bool wide_offsets = sizeof(off_t) > sizeof(long);
const char* offset_call(const char* name, const char* wide_name) { return wide_offsets ? wide_name : name; }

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
        static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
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

// The names REMOVE_NAMED_OUTPUTS removes at exit.
constexpr int named_outputs_held = 64;
char named_outputs[named_outputs_held][4096];
std::atomic<int> named_outputs_count{0};

void remember_named_output(const char* path)
{
    static const bool removing = setting("REMOVE_NAMED_OUTPUTS");
    if (!removing || std::strlen(path) >= sizeof named_outputs[0])
        return;
    const int i = named_outputs_count++;
    if (i < named_outputs_held)
        std::strcpy(named_outputs[i], path);
}

[[gnu::destructor]] void remove_named_outputs()
{
    const int count = named_outputs_count < named_outputs_held ? named_outputs_count.load() : named_outputs_held;
    for (int i = 0; i < count; ++i)
        ::unlink(named_outputs[i]);
}

// True when this is the call FAIL_CALL names, to fail with the errno set.
bool fail_call(const char* name)
{
    static const char* const failing = std::getenv("FAIL_CALL");
    static const long fail_at = setting("FAIL_CALL_AT");
    static const bool every = std::getenv("FAIL_CALL_AT") && fail_at == 0;
    static std::atomic<long> calls{0};
    static const char* const signalling = std::getenv("SIGNAL_CALL");
    static const long signal_at = setting("SIGNAL_CALL_AT");
    static std::atomic<long> signal_calls{0};
    if (signalling && std::strcmp(signalling, name) == 0 && ++signal_calls == signal_at)
        ::raise(static_cast<int>(setting("SIGNAL_CALL_SIGNAL")));
    if (!failing || std::strcmp(failing, name) != 0 || (++calls != fail_at && !every))
        return false;
    if (const char* mark = std::getenv("FAIL_CALL_MARK")) {
        using open_fn = int (*)(const char*, int, ...);
        static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
        const int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            next_symbol<int (*)(int)>("close")(fd);
    }
    const long error = setting("FAIL_CALL_ERRNO");
    errno = error > 0 ? static_cast<int>(error) : EIO;
    return true;
}

// STOP_AT: the stop before a counted call, and STOP_TRACE's line for it. `argument` is a name, or
// empty. The calls the stop itself makes are the real ones, and are not counted.
void stop_point(const char* name, int fd, const char* argument = "")
{
    static const char* const trace = std::getenv("STOP_TRACE");
    static const char* const stops = std::getenv("STOP_AT");
    static const char* const only = std::getenv("STOP_CALL");
    if (!trace && !stops)
        return;
    if (only && std::strcmp(only, name) != 0)
        return;
    static std::atomic<long> calls{0};
    const long call = ++calls;
    using open_fn = int (*)(const char*, int, ...);
    static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
    static auto real_read = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next_symbol<int (*)(int)>("close");
    const int saved_errno = errno;
    char line[4200];
    if (trace) {
        const int length = std::snprintf(line, sizeof line, "%ld %s %d %s\n", call, name, fd, argument);
        const int out = real_open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            (void)!real_write(out, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
            real_close(out);
        }
    }
    bool stop = false;
    for (const char* at = stops; at && *at; at = std::strchr(at, ',') ? std::strchr(at, ',') + 1 : "")
        stop = stop || std::strtol(at, nullptr, 10) == call;
    const char* const told = std::getenv("STOP_FIFO");
    const char* const go = std::getenv("STOP_GO");
    if (stop && told && go) {
        // The way back is held open first: a line written into it before the wait begins waits too.
        int back;
        while ((back = real_open(go, O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
        }
        int to;
        while ((to = real_open(told, O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
        }
        const char* const id = std::getenv("STOP_ID");
        const int length = std::snprintf(line, sizeof line, "%s stop %ld %s %ld\n", id ? id : "0", call, name,
                                         static_cast<long>(::getpid()));
        if (to >= 0) {
            (void)!real_write(to, line, static_cast<size_t>(length));
            real_close(to);
        }
        for (char c = 0; back >= 0 && c != '\n';) {
            const ssize_t got = real_read(back, &c, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        if (back >= 0)
            real_close(back);
    }
    errno = saved_errno;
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
    static auto real_stat = next_symbol<stat_fn>(offset_call("stat", "stat64"));
    if (path && real_stat(path, &info) == 0)
        ::truncate(path, info.st_size / 2);
}

void replace()
{
    const char* path = std::getenv("REPLACE_PATH");
    const char* with = std::getenv("REPLACE_WITH");
    if (!path || !with)
        return;
    using open_fn = int (*)(const char*, int, ...);
    static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
    static auto real_read = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next_symbol<int (*)(int)>("close");
    static auto real_pwrite = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>(offset_call("pwrite", "pwrite64"));
    const char* by = std::getenv("REPLACE_BY");
    const bool positioned = by && std::strcmp(by, "pwrite") == 0;
    if (by && std::strcmp(by, "extend") == 0) {
        struct stat info;
        if (::stat(path, &info) == 0)
            (void)!::truncate(path, info.st_size + 65536);
        return;
    }
    int from = real_open(with, O_RDONLY | O_CLOEXEC);
    int to = real_open(path, O_WRONLY | O_CLOEXEC);
    off_t length = 0;
    static char chunk[65536];  // not on the stack: the output's second thread has a small one
    for (ssize_t got; from >= 0 && to >= 0 && (got = real_read(from, chunk, sizeof chunk)) > 0; length += got) {
        if (positioned)
            (void)!real_pwrite(to, chunk, static_cast<size_t>(got), length);
        else
            (void)!real_write(to, chunk, static_cast<size_t>(got));
    }
    if (to >= 0)
        (void)!::ftruncate(to, length);
    real_close(from);
    real_close(to);
}

// The path of `name` in the folder `folder` (AT_FDCWD: the working folder), as the system sees it.
std::string path_at(int folder, const char* name)
{
    if (folder == AT_FDCWD || name[0] == '/')
        return name;
    char target[4096];
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(by_descriptor.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) + "/" + name : name;
}

// SWAP_PATH: before the Nth call (counted in `calls`) of those that SETTING counts, a `path` whose
// last part is SWAP_PATH is given to another file in `folder`, by a rename as another program's.
void swap_name(const char* setting_name, std::atomic<long>& calls, int folder, const char* path)
{
    static const char* const swapped = std::getenv("SWAP_PATH");
    const char* const turn = std::getenv(setting_name);
    const char* slash = std::strrchr(path, '/');
    if (!swapped || !turn || std::strcmp(slash ? slash + 1 : path, swapped) != 0)
        return;
    const long at = std::strtol(turn, nullptr, 10);
    static const long every = setting("SWAP_EVERY");
    const long call = ++calls;
    if (at != 0 && call != at && (every <= 0 || call < at || (call - at) % every != 0))
        return;
    using openat_fn = int (*)(int, const char*, int, ...);
    static auto real_openat = next_symbol<openat_fn>(offset_call("openat", "openat64"));
    static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next_symbol<int (*)(int)>("close");
    static auto real_renameat = next_symbol<int (*)(int, const char*, int, const char*)>("renameat");
    // A missing name is taken by a file made under it; one that exists, by a file renamed over it.
    const std::string other = std::string(path) + ".swapped";
    int fd = real_openat(folder, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool made = fd >= 0;
    if (!made)
        fd = real_openat(folder, other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!real_write(fd, "another run's\n", 14);
    real_close(fd);
    if (!made)
        (void)!real_renameat(folder, other.c_str(), folder, path);
}

// open and openat alike: `folder` is AT_FDCWD for open.
int open_in(int folder, const char* path, int flags, mode_t mode)
{
    stop_point(folder == AT_FDCWD ? "open" : "openat", folder, path);
    using openat_fn = int (*)(int, const char*, int, ...);
    static auto real = next_symbol<openat_fn>(offset_call("openat", "openat64"));
    const char* link_path = std::getenv("LINK_PATH");
    const char* link_to = std::getenv("LINK_TO");
    if (link_path && link_to && !setting("LINK_WHEN_MISSING") && folder == AT_FDCWD && (flags & O_ACCMODE) != O_RDONLY &&
        std::strcmp(path, link_path) == 0) {
        ::unlink(path);
        (void)!::symlink(link_to, path);
    }
    static std::atomic<long> swap_opens{0};
    if ((flags & O_ACCMODE) != O_RDONLY)
        swap_name("SWAP_ON_OPEN", swap_opens, folder, path);
#ifdef O_TMPFILE
    if (const long error = setting("TMPFILE_ERRNO"); error > 0 && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = static_cast<int>(error);
        return -1;
    }
#endif
    const int fd = real(folder, path, flags, mode);
    static std::atomic<bool> linked{false};
    if (fd < 0 && errno == ENOENT && link_path && link_to && setting("LINK_WHEN_MISSING") &&
        std::strcmp(path, link_path) == 0 && !linked.exchange(true)) {
        (void)!::symlink(link_to, path);
        errno = ENOENT;
    }
    const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    if (fd >= 0 && !nameless && ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)))
        remember_named_output(path_at(folder, path).c_str());
    const bool created = fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL);
    if (created && setting("REPLACE_CREATED")) {
        const std::string other = std::string(path) + ".other";
        const int other_fd = real(folder, other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (other_fd >= 0) {
            (void)!::write(other_fd, "another run's\n", 14);
            ::close(other_fd);
            (void)!::renameat(folder, other.c_str(), folder, path);
        }
    }
    if (const long signal = setting("SIGNAL_ON_CREATE"); signal > 0 && created)
        ::raise(static_cast<int>(signal));
    return fd;
}

// The mode argument is read as the system reads it: for a file that is made, with or without a name.
mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_in(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_in(folder, path, flags, mode);
}

int unlink(const char* path)
{
    stop_point("unlink", AT_FDCWD, path);
    static auto real = next_symbol<int (*)(const char*)>("unlink");
    if (setting("FAIL_UNLINK")) {
        errno = EPERM;
        return -1;
    }
    return real(path);
}

// A log the game keeps adding to: GROW_PATH=P appends a copy of its first line to P at every read.
void grow()
{
    static const char* path = std::getenv("GROW_PATH");
    if (!path)
        return;
    using open_fn = int (*)(const char*, int, ...);
    static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
    static auto real_pread = next_symbol<ssize_t (*)(int, void*, size_t, off_t)>(offset_call("pread", "pread64"));
    static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    static auto real_close = next_symbol<int (*)(int)>("close");
    static char line[512];
    static size_t length = 0;
    int fd = real_open(path, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    if (length == 0) {
        const ssize_t got = real_pread(fd, line, sizeof line, 0);
        const void* end = got > 0 ? std::memchr(line, '\n', static_cast<size_t>(got)) : nullptr;
        length = end ? static_cast<size_t>(static_cast<const char*>(end) - line) + 1 : 0;
    }
    for (int i = 0; i < 1000 && length; ++i)
        (void)!real_write(fd, line, length);
    real_close(fd);
}

// Whether a read of `size` bytes of `fd` at `offset` (-1: where the descriptor stands) would reach
// past READ_LIMIT, and so is to fail.
bool past_read_limit(int fd, size_t size, off_t offset)
{
    static const long limit = setting("READ_LIMIT");
    static auto real_fstat = next_symbol<int (*)(int, struct stat*)>(offset_call("fstat", "fstat64"));
    struct stat info;
    if (limit <= 0 || real_fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (offset < 0)
        offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset + static_cast<off_t>(size) <= limit)
        return false;
    errno = EIO;
    return true;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    if (fd > STDERR_FILENO)
        stop_point("read", fd);
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t)>("read");
    static std::atomic<long> calls{0};
    static const long replace_on = setting("REPLACE_ON_READ");
    if (replace_on > 0 && ++calls == replace_on)
        replace();
    grow();
    if (past_read_limit(fd, size, -1) || interfere("read", size))
        return -1;
    return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    stop_point("pread", fd);
    static auto real = next_symbol<ssize_t (*)(int, void*, size_t, off_t)>(offset_call("pread", "pread64"));
    static std::atomic<long> calls{0};
    static const long shrink_on = setting("SHRINK_ON_PREAD");
    static const long replace_on = setting("REPLACE_ON_PREAD");
    ++calls;
    if (shrink_on > 0 && calls == shrink_on)
        shrink();
    if (replace_on > 0 && calls == replace_on)
        replace();
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && fail_call("pread"))
        return -1;
    if (past_read_limit(fd, size, offset) || interfere("read", size))
        return -1;
    return real(fd, buffer, size, offset);
}

// The bytes by which a write of `size` bytes at `offset` (-1: where the descriptor stands) makes
// the file grow: all of them for what is not a regular file.
long growth(int fd, size_t size, off_t offset)
{
    static auto real_fstat = next_symbol<int (*)(int, struct stat*)>(offset_call("fstat", "fstat64"));
    struct stat info;
    if (real_fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return static_cast<long>(size);
    if (offset < 0)
        offset = (::fcntl(fd, F_GETFL) & O_APPEND) ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    const off_t end = offset + static_cast<off_t>(size);
    return end > info.st_size ? static_cast<long>(end - (offset > info.st_size ? offset : info.st_size)) : 0;
}

// What a write or a positioned write of `size` bytes to `fd` at `offset` (-1 for a write) meets:
// true when it is to fail.
bool write_fails(const char* name, int fd, size_t& size, off_t offset)
{
    if (fd >= 0 && fd < 1024)
        written_to[fd] = true;
    if (fd > STDERR_FILENO) {
        if (const long delay = setting("WRITE_DELAY_MS"); delay > 0)
            ::usleep(static_cast<useconds_t>(delay * 1000));
        if (fail_call(name))
            return true;
    }
    static const long full_after = setting("FULL_AFTER");
    static std::atomic<long> room{full_after};
    if (full_after > 0 && fd > STDERR_FILENO) {
        const long grows = growth(fd, size, offset);
        if (grows > 0 && room <= 0) {
            errno = ENOSPC;
            return true;
        }
        if (grows > room) {
            size -= static_cast<size_t>(grows - room);
            room = 0;
        } else {
            room -= grows;
        }
    }
    static std::atomic<bool> raised{false};
    if (const long bus = setting("RAISE_BUS_ON_WRITE"); fd == STDOUT_FILENO && bus && !raised.exchange(true)) {
        if (bus == 2)
            ::kill(::getpid(), SIGBUS);
        else
            ::raise(SIGBUS);
    }
    return interfere("write", size);
}

bool takes_no_byte(int fd, size_t size)
{
    static const bool zero = setting("WRITES_RETURN_ZERO");
    return zero && fd != STDERR_FILENO && size > 0;
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    if (fd > STDERR_FILENO)
        stop_point("write", fd);
    static auto real = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
    static std::atomic<long> output_writes{0};
    static const long replace_on = setting("REPLACE_ON_WRITE");
    static const long fail_output_at = setting("FAIL_OUTPUT_AT");
    const long output_write = fd == STDOUT_FILENO ? ++output_writes : 0;
    if (replace_on > 0 && output_write == replace_on)
        replace();
    if (const long delay = setting("OUTPUT_DELAY_MS"); delay > 0 && output_write > 0)
        ::usleep(static_cast<useconds_t>(delay * 1000));
    static const bool fail_once = setting("FAIL_OUTPUT_ONCE");
    if (fail_output_at > 0 && (fail_once ? output_write == fail_output_at : output_write >= fail_output_at)) {
        const long error = setting("FAIL_OUTPUT_ERRNO");
        errno = error > 0 ? static_cast<int>(error) : EIO;
        return -1;
    }
    if (fd == STDERR_FILENO)
        return real(fd, buffer, size);
    if (takes_no_byte(fd, size))
        return 0;
    return write_fails("write", fd, size, -1) ? -1 : real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    stop_point("pwrite", fd);
    static auto real = next_symbol<ssize_t (*)(int, const void*, size_t, off_t)>(offset_call("pwrite", "pwrite64"));
    if (takes_no_byte(fd, size))
        return 0;
    return write_fails("pwrite", fd, size, offset) ? -1 : real(fd, buffer, size, offset);
}

// The steps of a file's replacement, each of which FAIL_CALL can make fail.
int fsync(int fd)
{
    stop_point("fsync", fd);
    static auto real = next_symbol<int (*)(int)>("fsync");
    return fail_call("fsync") ? -1 : real(fd);
}

int fdatasync(int fd)
{
    stop_point("fdatasync", fd);
    static auto real = next_symbol<int (*)(int)>("fdatasync");
    return fail_call("fdatasync") ? -1 : real(fd);
}

int ftruncate(int fd, off_t length)
{
    stop_point("ftruncate", fd);
    static auto real = next_symbol<int (*)(int, off_t)>(offset_call("ftruncate", "ftruncate64"));
    return fail_call("ftruncate") ? -1 : real(fd, length);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    stop_point("fchown", fd);
    static auto real = next_symbol<int (*)(int, uid_t, gid_t)>("fchown");
    return fail_call("fchown") ? -1 : real(fd, owner, group);
}

int fchmod(int fd, mode_t mode)
{
    stop_point("fchmod", fd);
    static auto real = next_symbol<int (*)(int, mode_t)>("fchmod");
    return fail_call("fchmod") ? -1 : real(fd, mode);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags)
{
    stop_point("linkat", to_folder, to);
    static auto real = next_symbol<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (fail_call("linkat"))
        return -1;
    remember_named_output(path_at(to_folder, to).c_str());
    return real(from_folder, from, to_folder, to, flags);
}

// rename, renameat and renameat2 are one step, "rename", to FAIL_CALL.
int rename(const char* from, const char* to)
{
    stop_point("rename", AT_FDCWD, to);
    static auto real = next_symbol<int (*)(const char*, const char*)>("rename");
    if (fail_call("rename"))
        return -1;
    remember_named_output(to);
    return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    stop_point("renameat", to_folder, to);
    static auto real = next_symbol<int (*)(int, const char*, int, const char*)>("renameat");
    if (fail_call("rename"))
        return -1;
    remember_named_output(path_at(to_folder, to).c_str());
    return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
{
    stop_point("renameat2", to_folder, to);
    static auto real = next_symbol<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (fail_call("rename"))
        return -1;
    remember_named_output(path_at(to_folder, to).c_str());
    return real(from_folder, from, to_folder, to, flags);
}

// A lock's try that fails: interrupted (EINTR), say, though it would not wait.
int flock(int fd, int operation)
{
    static auto real = next_symbol<int (*)(int, int)>("flock");
    stop_point("flock", fd, operation & LOCK_EX ? "exclusive" : operation & LOCK_SH ? "shared" : "unlock");
    return fail_call("flock") ? -1 : real(fd, operation);
}

// A look at a file's extended attributes that fails.
ssize_t flistxattr(int fd, char* names, size_t size)
{
    stop_point("flistxattr", fd);
    static auto real = next_symbol<ssize_t (*)(int, char*, size_t)>("flistxattr");
    if (fail_call("flistxattr"))
        return -1;
    const ssize_t listed = real(fd, names, size);
    if (const long hidden = setting("XATTR_HIDDEN"); hidden > 0 && listed >= 0 && size == 0)
        return listed + hidden;
    return listed;
}

// True when the look-up of `path` (not followed) is to fail: FAIL_LOOKUP names its last part.
bool fail_lookup(const char* path)
{
    static const char* const failing = std::getenv("FAIL_LOOKUP");
    if (!failing)
        return false;
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, failing) != 0)
        return false;
    const long error = setting("FAIL_LOOKUP_ERRNO");
    errno = error > 0 ? static_cast<int>(error) : EIO;
    return true;
}

int lstat(const char* path, struct stat* info)
{
    stop_point("lstat", AT_FDCWD, path);
    static auto real = next_symbol<int (*)(const char*, struct stat*)>(offset_call("lstat", "lstat64"));
    return fail_lookup(path) ? -1 : real(path, info);
}

int fstatat(int folder, const char* path, struct stat* info, int flags)
{
    stop_point("fstatat", folder, path);
    static auto real = next_symbol<int (*)(int, const char*, struct stat*, int)>(offset_call("fstatat", "fstatat64"));
    static std::atomic<long> swap_lookups{0};
    if (flags & AT_SYMLINK_NOFOLLOW)
        swap_name("SWAP_ON_LOOKUP", swap_lookups, folder, path);
    return (flags & AT_SYMLINK_NOFOLLOW) && (fail_lookup(path) || fail_call("fstatat")) ? -1 : real(folder, path, info, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    stop_point("fsetxattr", fd, name);
    static auto real = next_symbol<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return fail_call("fsetxattr") ? -1 : real(fd, name, value, size, flags);
}

// Inode flags that a file system does not keep, or refuses to set; project IDs it may not keep.
int ioctl(int fd, unsigned long request, ...)
{
    static auto real = next_symbol<int (*)(int, unsigned long, ...)>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == FS_IOC_GETFLAGS || request == FS_IOC_SETFLAGS) {
        stop_point(request == FS_IOC_GETFLAGS ? "getflags" : "setflags", fd);
        if (const long error = setting("INODE_FLAGS_ERRNO"); error > 0) {
            errno = static_cast<int>(error);
            return -1;
        }
        if (fail_call(request == FS_IOC_GETFLAGS ? "getflags" : "setflags"))
            return -1;
    }
    if (request == FS_IOC_FSGETXATTR || request == FS_IOC_FSSETXATTR) {
        const bool get = request == FS_IOC_FSGETXATTR;
        stop_point(get ? "fsgetxattr" : "fssetxattr", fd);
        if (fail_call(get ? "fsgetxattr" : "fssetxattr"))
            return -1;
        static const long project = setting("PROJECT_ID");
        static std::atomic<bool> asked{false};
        static std::atomic<ino_t> first_inode{0};
        static std::atomic<dev_t> first_device{0};
        static auto real_fstat = next_symbol<int (*)(int, struct stat*)>(offset_call("fstat", "fstat64"));
        struct stat info;
        auto* attributes = static_cast<fsxattr*>(argument);
        if (project > 0 && real_fstat(fd, &info) == 0) {
            if (get && !asked.exchange(true)) {
                first_inode = info.st_ino;
                first_device = info.st_dev;
            }
            if (get && info.st_ino == first_inode && info.st_dev == first_device) {
                if (real(fd, request, argument) != 0)
                    *attributes = fsxattr{};
                attributes->fsx_projid = static_cast<__u32>(project);
                return 0;
            }
            if (!get && attributes->fsx_projid == static_cast<__u32>(project)) {
                if (const char* mark = std::getenv("PROJECT_MARK")) {
                    using open_fn = int (*)(const char*, int, ...);
                    static auto real_open = next_symbol<open_fn>(offset_call("open", "open64"));
                    static auto real_write = next_symbol<ssize_t (*)(int, const void*, size_t)>("write");
                    char line[64];
                    const int length = std::snprintf(line, sizeof line, "%lu %ld\n",
                                                     static_cast<unsigned long>(info.st_ino), project);
                    const int marked = real_open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                    if (marked >= 0) {
                        (void)!real_write(marked, line, static_cast<size_t>(length));
                        next_symbol<int (*)(int)>("close")(marked);
                    }
                }
                return 0;
            }
        }
    }
    return real(fd, request, argument);
}

// A read of a link's target that fails, or finds it empty.
ssize_t readlinkat(int folder, const char* path, char* target, size_t size)
{
    stop_point("readlinkat", folder, path);
    static auto real = next_symbol<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
    if (fail_call("readlinkat"))
        return -1;
    return setting("EMPTY_LINKS") ? 0 : real(folder, path, target, size);
}

// Counted for STOP_AT and STOP_TRACE only.
int unlinkat(int folder, const char* path, int flags)
{
    static auto real = next_symbol<int (*)(int, const char*, int)>("unlinkat");
    stop_point("unlinkat", folder, path);
    return real(folder, path, flags);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size)
{
    static auto real = next_symbol<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr");
    stop_point("fgetxattr", fd, name);
    return real(fd, name, value, size);
}

// A close that fails after a write to the descriptor loses what the system had yet to store.
int close(int fd)
{
    if (fd > STDERR_FILENO)
        stop_point("close", fd);
    static auto real = next_symbol<int (*)(int)>("close");
    static const bool fail_written = setting("FAIL_WRITTEN_CLOSE");
    const bool written = fd >= 0 && fd < 1024 && written_to[fd].exchange(false);
    if (written && fail_written) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return inject_failure(written ? "written-close" : "close") ? -1 : real(fd);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset)
{
    static auto real = next_symbol<void* (*)(void*, size_t, int, int, int, off_t)>(offset_call("mmap", "mmap64"));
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
    if (fd > STDERR_FILENO)
        stop_point("fstat", fd);
    static auto real = next_symbol<int (*)(int, struct stat*)>(offset_call("fstat", "fstat64"));
    static std::atomic<long> calls{0};
    static const long shrink_on = setting("SHRINK_ON_FSTAT");
    static const long replace_on = setting("REPLACE_ON_FSTAT");
    static const long longer_by = setting("LONGER_BY");
    ++calls;
    if (shrink_on > 0 && calls == shrink_on)
        shrink();
    if (replace_on > 0 && calls == replace_on)
        replace();
    if (fd > STDERR_FILENO && fail_call("fstat"))
        return -1;
    static const long ctime_age = setting("CTIME_AGE_MS");
    static const char* const still = std::getenv("CTIME_STILL");
    static const bool ctime_still = still && *still && std::strcmp(still, "0") != 0;
    static const bool still_now = still && std::strcmp(still, "now") == 0;
    const int status = real(fd, info);
    if (status == 0 && longer_by > 0 && fd > STDERR_FILENO && S_ISREG(info->st_mode))
        info->st_size += longer_by;
    if (status == 0 && fd > STDERR_FILENO && S_ISREG(info->st_mode) && (ctime_age > 0 || ctime_still)) {
        struct timespec told = info->st_ctim;
        if (still_now)
            ::clock_gettime(CLOCK_REALTIME, &told);
        long long nanoseconds = static_cast<long long>(told.tv_sec) * 1000000000 + told.tv_nsec -
                                static_cast<long long>(ctime_age) * 1000000;
        static std::atomic<long long> first{0};
        long long none = 0;
        if (ctime_still && !first.compare_exchange_strong(none, nanoseconds))
            nanoseconds = none;
        info->st_ctim.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        info->st_ctim.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    return status;
}

int fstatfs(int fd, struct statfs* info)
{
    stop_point("fstatfs", fd);
    static auto real = next_symbol<int (*)(int, struct statfs*)>(offset_call("fstatfs", "fstatfs64"));
    if (fail_call("fstatfs"))
        return -1;
    const int status = real(fd, info);
    if (const char* type = std::getenv("FS_TYPE"); status == 0 && type)
        info->f_type = static_cast<decltype(info->f_type)>(std::strtoul(type, nullptr, 0));
    return status;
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
    static std::atomic<long> calls{0};
    static const long replace_on = setting("REPLACE_ON_REALLOC");
    if (replace_on > 0 && size >= (1 << 20) && ++calls == replace_on)
        replace();
    static const long from = setting("FAIL_REALLOC_FROM");
    // A realloc of nothing is a malloc, and an optimising compiler makes it one where it can tell:
    // so that a case means the same in every build, it fails as a malloc would as well.
    static const long malloc_from = setting("FAIL_MALLOC_FROM");
    if ((from > 0 && size >= static_cast<size_t>(from)) ||
        (!block && malloc_from > 0 && size >= static_cast<size_t>(malloc_from))) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(block, size);
}

// FAIL_SEEK
off_t lseek(int fd, off_t offset, int whence)
{
    static auto real = next_symbol<off_t (*)(int, off_t, int)>(offset_call("lseek", "lseek64"));
    static const char* const failing = std::getenv("FAIL_SEEK");
    static const long fail_at = setting("FAIL_SEEK_AT");
    static std::atomic<long> calls{0};
    static const char* const names[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END", "SEEK_DATA", "SEEK_HOLE"};
    static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2 && SEEK_DATA == 3 && SEEK_HOLE == 4);
    if (failing && whence >= 0 && whence < 5 && std::strcmp(failing, names[whence]) == 0 && ++calls == fail_at) {
        const long error = setting("FAIL_SEEK_ERRNO");
        errno = error > 0 ? static_cast<int>(error) : EIO;
        return -1;
    }
    return real(fd, offset, whence);
}

}  // extern "C"
