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
// with a name that is removed at once. A name that cannot be removed fails the copy: the copy of
// a log must not stay behind.
int unnamed_file(const char* directory)
{
#ifdef O_TMPFILE
    int fd = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
#endif
    std::string path = std::string(directory) + "/rollorder.XXXXXX";
    int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0 && ::unlink(path.c_str()) != 0) {
        const int error = errno;
        ::close(named);
        errno = error;
        return -1;
    }
    return named;
}

bool all_zero(std::string_view bytes)
{
    return bytes.find_first_not_of('\0') == std::string_view::npos;
}

// Each line goes into the copy as it is taken, as it stood in the log, so that reading the copy
// gives the line the log gave; its position is where it stands in the copy.
struct lines_into_copy {
    scoreline::text_output& out;
    std::uint64_t size = 0;     // bytes of the lines placed
    std::uint64_t pending = 0;  // bytes of the line being taken
    std::uint64_t hole = 0;     // NUL bytes of it not written yet
    void take(std::string_view bytes)
    {
        pending += bytes.size();
        // A long piece of NUL bytes, as a last line that runs into the zeros of a power loss
        // passes, is left as a hole: it takes no disk while it is not known to be a line.
        if (bytes.size() >= 64 * 1024 && all_zero(bytes) && (hole > 0 || scoreline::flush(out))) {
            hole += bytes.size();
            return;
        }
        if (hole > 0 && ::lseek(out.fd, static_cast<off_t>(hole), SEEK_CUR) < 0)
            out.error = errno;
        hole = 0;
        scoreline::put(out, bytes);
    }
    std::uint64_t place(std::uint64_t)
    {
        const std::uint64_t at = size;
        size += pending;
        pending = 0;
        return at;
    }
};

}  // namespace

log_copy copy_log(int from, const char* directory, key_array& keys)
{
    log_copy copy;
    copy.fd = unnamed_file(directory);
    if (copy.fd < 0) {
        copy.end = ranking_end::copy_failed;
        copy.error = errno;
        return copy;
    }
    scoreline::line_input in = scoreline::fd_input(from, 256 * 1024);
    scoreline::text_output out = scoreline::fd_output(copy.fd, 256 * 1024);
    lines_into_copy sink{out};
    copy.end = read_keys(in, keys, sink);
    copy.size = sink.size;
    if (copy.end == ranking_end::unreadable || copy.end == ranking_end::out_of_memory) {
        copy.error = in.error;
    } else if (copy.end == ranking_end::done && !scoreline::flush(out)) {
        copy.end = ranking_end::copy_failed;
        copy.error = out.error;
    } else if (copy.end == ranking_end::done && sink.pending > 0) {
        // A last line without its break went in piece by piece; it is never ranked.
        (void)!::ftruncate(copy.fd, static_cast<off_t>(copy.size));
    }
    if (copy.end != ranking_end::done) {
        ::close(copy.fd);
        copy.fd = -1;
    }
    return copy;
}

}  // namespace rollorder
