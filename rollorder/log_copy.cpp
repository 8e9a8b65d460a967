#include "log_copy.h"

#include "read_pass.h"
#include "text_output.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rollorder {
namespace {

// A file with no name in `directory`, where the system can make one at once; otherwise one made
// with a name that is removed at once.
int unnamed_file(const char* directory)
{
#ifdef O_TMPFILE
    int fd = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
#endif
    std::string path = std::string(directory) + "/rollorder.XXXXXX";
    int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(path.c_str());
    return named;
}

}  // namespace

log_copy copy_log(int from, const char* directory, key_array& keys)
{
    log_copy copy;
    copy.fd = unnamed_file(directory);
    if (copy.fd < 0) {
        copy.error = errno;
        return copy;
    }
    scoreline::line_input in = scoreline::fd_input(from, 256 * 1024);
    scoreline::text_output out = scoreline::fd_output(copy.fd, 256 * 1024);
    // Each line goes into the copy as it is taken, and its position is where it stands there.
    const buffered_read_end end = read_keys(in, keys, [&](std::string_view text, std::int64_t, std::int64_t) {
        const line_place at{copy.size, text.size() + 1};
        scoreline::put_line(out, text);
        copy.size += at.length;
        return at;
    });
    if (end == buffered_read_end::keys_full) {
        copy.keys_full = true;
        copy.error = ENOMEM;
    } else if (end == buffered_read_end::read_failed) {
        copy.read_failed = true;
        copy.error = in.error;
    } else if (!scoreline::flush(out)) {
        copy.error = out.error;
    }
    if (copy.error) {
        ::close(copy.fd);
        copy.fd = -1;
    }
    return copy;
}

}  // namespace rollorder
