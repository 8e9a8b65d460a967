#include "held_signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyjoin {
namespace {

// The named file a signal removes, kept where nothing moves it while it is armed.
int removal_folder = -1;
std::string removal_name;
dev_t removal_device;
ino_t removal_inode;
volatile std::sig_atomic_t removal_armed = 0;

// fstatat and unlinkat may be called from a signal handler.
void on_ending_signal(int signal)
{
    struct stat info;
    if (removal_armed && ::fstatat(removal_folder, removal_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == removal_device && info.st_ino == removal_inode)
        ::unlinkat(removal_folder, removal_name.c_str(), 0);
    removal_armed = 0;
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered as the handler returns
}

// The signals whose default is to go on, stop or be ignored: none of them ends a run.
bool ends_by_default(int signal)
{
    switch (signal) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH: case SIGSTOP: case SIGTSTP: case SIGTTIN:
    case SIGTTOU: case SIGKILL:
        return false;
    default:
        return true;
    }
}

}  // namespace

sigset_t hold_signals()
{
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    return before;
}

void release_signals(const sigset_t& before) { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

void remove_on_ending_signals(int folder, const std::string& name, dev_t device, ino_t inode)
{
    removal_folder = folder;
    removal_name = name;
    removal_device = device;
    removal_inode = inode;
    removal_armed = 1;
    static bool handlers_set = false;
    if (handlers_set)
        return;
    handlers_set = true;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction old;
        if (ends_by_default(signal) && ::sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            ::signal(signal, on_ending_signal);
    }
}

void disarm_removal() { removal_armed = 0; }

}  // namespace tallyjoin
