#include "change_check.h"

#include <ctime>
#include <sys/vfs.h>

namespace rollorder {

bool change_times_trusted(int fd)
{
    struct statfs system;
    if (::fstatfs(fd, &system) != 0)
        return false;
    // The magic numbers of linux/magic.h and of the file systems' own sources, written out so
    // that a system whose headers lack one still knows it.
    static constexpr unsigned long untrusted[] = {
        0x6969,      // NFS
        0x517b,      // SMB
        0xff534d42,  // CIFS
        0xfe534d42,  // SMB2
        0x65735546,  // FUSE, and every user-space file system through it
        0x01021997,  // 9p
        0x00c36400,  // Ceph
        0x5346414f,  // AFS
        0x6b414653,  // kAFS
        0x73757245,  // Coda
        0x564c,      // NCP
        0x7461636f,  // OCFS2, a disk other machines write too
        0x01161970,  // GFS2, likewise
        0x0bd00bd0,  // Lustre
        0x20030528,  // OrangeFS
        0x786f4256,  // a virtual machine's shared folder, which the host writes
    };
    const auto type = static_cast<unsigned long>(system.f_type) & 0xffffffffUL;
    for (unsigned long magic : untrusted)
        if (type == magic)
            return false;
    return true;
}

change_watch watch_log(int fd, std::int64_t margin_ns)
{
    change_watch watch;
    watch.fd = fd;
    struct timespec now;
    if (::fstat(fd, &watch.start) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return watch;
    const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - watch.start.st_ctim.tv_sec) * 1'000'000'000 +
                             (now.tv_nsec - watch.start.st_ctim.tv_nsec);
    watch.per_line = age < margin_ns || !change_times_trusted(fd);
    return watch;
}

}  // namespace rollorder
