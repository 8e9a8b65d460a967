// The named output: a file that must become the new list, so that it holds the whole old list or
// the whole new one at every moment, for a reader meanwhile as after any end of the run.
#pragma once

#include "list_name.h"
#include "tool_files.h"

#include <functional>
#include <string_view>
#include <sys/stat.h>

namespace tallyjoin {

struct list_file {
    int error = 0;                       // errno of a failed open, 0 once it is open
    int fd = -1;                         // the file the name leads to (none when it is to be created)
    bool direct = false;                 // a pipe, FIFO or device: there is no old list to keep
    int read_error = 0;                  // why the file could not be opened for reading too, if not
    bool vanished = false;               // the file opened has lost its name, and nothing has it
    scoreline::file_identity identity;   // of that file, for the checks against the tool's streams
    struct stat old_info {};
    list_name name;                      // where the list goes: the final target's folder and name
};

// Opens the output and takes its name; nothing is created or changed under it. An output reached
// through symbolic links is the links' final target, which is replaced or, when the links
// dangle, created.
list_file open_list(const char* name);

// Opens the output again, from its final target's name in the folder `file` holds, after the
// name no longer led to the file opened.
list_file open_list_again(list_file& file);

// How a write of the list ended: the list written; a step failed with the old list left as it
// was; the old list could not be read to keep it, in place; the new list is there, but its
// folder could not be synced; the name no longer leads to the file opened (anything took a
// missing name, or the name was given to another file), and the output must be opened again; or
// the file, or its folder, was removed meanwhile, and the list has nowhere to go.
enum class list_end { written, failed, old_list_unreadable, folder_not_synced, name_moved, vanished };
struct list_result {
    list_end end = list_end::written;
    int error = 0;
};

// Writes `list` by the way the file takes, under a lock that every run on the file shares, and
// closes it. The list is written in place where a new file could not be the old one in all but
// its bytes (another owner, more than one link, an attribute the run may not give, a folder that
// takes no rename).
// A wait for the lock that lasts `patience_ms` is told by `waiting`, once, and goes on.
list_result write_list(list_file& file, std::string_view list, const std::function<void()>& waiting,
                       long patience_ms);

// A failing run's end: what open_list opened is closed.
void discard_list(list_file& file);

}  // namespace tallyjoin
