// Linked into the tools of a coverage build only: what the coverage runtime needs to write the
// counts of every run, also of one that ends out of memory or by a signal.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

extern "C" void __gcov_dump();
extern "C" void __gcov_reset();

namespace {

// The runtime writes its counts at exit, from a destructor of priority 100, and needs memory to do
// it: a run that ended because memory ran out (the sweeps of memory limits) would crash there. So
// the runtime's share is set aside as the program starts and given back by a destructor that runs
// just before the runtime's, and the program has under a limit what it has in any build, less
// that share.
constexpr std::size_t runtime_share = 1 << 18;
void* reserve = MAP_FAILED;

__attribute__((constructor(101))) void set_aside()
{
    reserve = ::mmap(nullptr, runtime_share, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) {
        // As the loader does when a program has no room to start.
        static const char message[] = "no room for the coverage runtime's share of memory\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(127);
    }
}

__attribute__((destructor(101))) void give_back()
{
    if (reserve != MAP_FAILED)
        ::munmap(reserve, runtime_share);
}

}  // namespace

// A run that a signal ends writes no counts, and tallyjoin's handler ends it by raising the
// signal again: the counts so far are written first, and counted afresh should the run go on.
extern "C" int raise(int signal)
{
    __gcov_dump();
    __gcov_reset();
    return static_cast<int>(::syscall(SYS_tgkill, ::getpid(), ::gettid(), signal));
}
