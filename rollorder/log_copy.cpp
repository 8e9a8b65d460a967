#include "log_copy.h"

#include "line_input.h"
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
    for (;;) {
        linekey* key = next_key(keys);
        if (!key) {
            copy.keys_full = true;
            break;
        }
        key->position = static_cast<std::int64_t>(copy.size);
        std::string_view text;
        if (!scoreline::peek(in, 4, text) || !has_version_prefix(text) ||
            scoreline::read_line(in, text) != scoreline::read_status::line)
            break;
        take_keys(text, *key);
        ++keys.count;
        scoreline::put_line(out, text);
        copy.size += text.size() + 1;
    }
    if (copy.keys_full) {
        copy.error = ENOMEM;
    } else if (in.error) {
        copy.read_failed = true;
        copy.error = in.error;
    } else if (!scoreline::flush(out)) {
        copy.error = out.error;
    } else if (::lseek(copy.fd, 0, SEEK_SET) != 0) {
        copy.error = errno;
    }
    if (copy.error) {
        ::close(copy.fd);
        copy.fd = -1;
    }
    return copy;
}

}  // namespace rollorder
