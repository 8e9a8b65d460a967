// What a tool reads and where it writes, known by device and inode of what was opened, whatever
// name or descriptor it came by: every way in (a file, `-`, /dev/stdin, a pipe, a FIFO) and every
// way out (standard output, the error stream, a named output) passes these checks.
#pragma once

#include <string>
#include <sys/types.h>

namespace scoreline {

struct file_identity {
    bool known = false;
    mode_t type = 0;  // the S_IFMT bits
    dev_t device = 0;
    ino_t inode = 0;
};

file_identity identity_of(int fd);

// What `name` names, as open_input would open it (`-` is standard input), without opening it:
// unknown where it cannot be told.
file_identity identity_of_name(const char* name);

// Whether both are one regular file.
bool same_regular_file(const file_identity& first, const file_identity& second);

// Whether writing to `output` would change `input` (the same regular file) or keep it from ever
// ending (the same pipe or FIFO, whose write end the tool would hold itself).
bool writes_into(const file_identity& output, const file_identity& input);

// Whether two inputs are one stream that only one of them can drain: the same pipe, FIFO or
// socket. A regular file or a device may be read twice.
bool one_stream(const file_identity& first, const file_identity& second);

struct opened_input {
    int fd = -1;    // -1 when it could not be opened
    int error = 0;  // errno of the failure
    file_identity identity;
    off_t size = 0;  // as the file told it when opened
};

// Opens an input for reading: `-` is standard input as the tool was started with it (closed, it
// fails with EBADF, as for any tool), any other name a file. A directory fails with EISDIR.
opened_input open_input(const char* name);

// Takes a lock on `fd` of the kind `operation` says (LOCK_SH for an input, LOCK_EX for a file
// that is written), waiting while another program holds one that excludes it: false when
// `patience_ms` passed first, and the lock is yet to be waited for with `lock`. A lock that
// cannot be had for any other reason is none to wait for. The wait is open to every signal.
bool lock_within(int fd, int operation, long patience_ms);
void lock(int fd, int operation);

// The folder a path names a file in: "." for a bare name.
std::string folder_of(const std::string& path);

// Where the symbolic link `path` leads, a relative target read from the link's own folder: 0,
// EINVAL when `path` is no link (or is not there), or the errno of the read.
int follow_link(const std::string& path, std::string& target);

// Whether `name` reaches, through its links, a standard descriptor that was closed at the start
// (/dev/stdin, /dev/fd/1, /proc/self/fd/2, /proc/thread-self/fd/0): it is then as closed as `-`
// would be (EBADF), not the root folder that holds its place.
bool names_closed_stream(const char* name);

// Keeps a closed standard descriptor from being reused by a file the tool opens: it is held by
// the root folder opened for reading only, so that reads of it and writes to it fail and are
// reported, and noted as closed for open_input.
void hold_standard_descriptors();

// A write past the file-size limit fails (EFBIG) and is told like a full disk, instead of the
// signal ending the run with half an output.
void fail_writes_past_size_limit();

}  // namespace scoreline
