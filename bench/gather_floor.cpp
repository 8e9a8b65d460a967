// The floor of the output pass: the lines of a log gathered in an order the hardware cannot
// guess, copied into a buffer and written out, with the output pass's own reads ahead and
// nothing else: no keys, no sort, no check. Its cost a line is what the machine's memory asks
// of any ranking that writes each line again from the file.
// With `beside`, each filled buffer is written by a second thread while the next is filled, as
// rollorder writes into a file: the floor of that way.
// Usage: gather_floor LOG [beside] >OUTPUT (prints the cost a line on the error stream)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "beside") == 0))
        return 2;
    const bool beside = argc == 3;
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0)
        return 1;
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto* file = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    if (file == MAP_FAILED)
        return 1;
    struct line {
        std::uint64_t position;
        std::uint64_t length;
    };
    std::vector<line> lines;
    for (std::size_t at = 0; at < size;) {
        const auto* end = static_cast<const char*>(std::memchr(file + at, '\n', size - at));
        if (!end)
            break;
        const auto next = static_cast<std::size_t>(end - file) + 1;
        lines.push_back({at, next - at});
        at = next;
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937_64(1));

    // As rollorder does: a 1 MiB pipe, a 256 KiB output buffer.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    std::vector<char> buffer(256 * 1024), spare(256 * 1024);
    std::size_t used = 0;
    // The second thread: writes `spare` while `pending` is not 0.
    std::mutex lock;
    std::condition_variable wake;
    std::size_t pending = 0;
    bool stop = false, failed = false;
    std::thread writer;
    if (beside)
        writer = std::thread([&] {
            std::unique_lock<std::mutex> held(lock);
            for (;;) {
                wake.wait(held, [&] { return pending || stop; });
                if (!pending)
                    return;
                held.unlock();
                const bool bad = ::write(STDOUT_FILENO, spare.data(), pending) < 0;
                held.lock();
                failed = failed || bad;
                pending = 0;
                wake.notify_all();
            }
        });
    auto send = [&]() {
        if (!beside)
            return ::write(STDOUT_FILENO, buffer.data(), used) >= 0;
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, [&] { return pending == 0; });
        buffer.swap(spare);
        pending = used;
        wake.notify_all();
        return !failed;
    };
    constexpr std::size_t ahead = 32;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + ahead < lines.size()) {
            const char* next = file + lines[i + ahead].position;
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
            __builtin_prefetch(next + 127);
            __builtin_prefetch(next + lines[i + ahead].length - 1);
        }
        if (buffer.size() - used < lines[i].length) {
            if (!send())
                return 1;
            used = 0;
        }
        std::memcpy(buffer.data() + used, file + lines[i].position, lines[i].length);
        used += lines[i].length;
    }
    if (used > 0 && !send())
        return 1;
    if (beside) {
        {
            std::unique_lock<std::mutex> held(lock);
            wake.wait(held, [&] { return pending == 0; });
            stop = true;
        }
        wake.notify_all();
        writer.join();
        if (failed)
            return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "%.1f\n", took.count() / static_cast<double>(lines.size()) * 1e9);
    return 0;
}
