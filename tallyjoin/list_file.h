// The named output: a file that must become the new list, so that it holds the whole old list or
// the whole new one at every moment, for a reader meanwhile as after any end of the run.
#pragma once

#include "tool_files.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tallyjoin {

// How the new list reaches the file; chosen when it is opened.
enum class list_way {
    renamed,   // a new file in the output's folder, written and synced whole, renamed over the name
    in_place,  // written over the old list, where a rename would change what the file is
    direct,    // a pipe, FIFO or device: there is no old list to keep
};

struct list_file {
    int error = 0;                       // errno of a failed open, 0 once it is open
    list_way way = list_way::direct;
    int old_fd = -1;                     // the file the name holds (none when it is to be created)
    scoreline::file_identity identity;   // of that file, for the checks against the tool's streams
    struct stat old_info {};
    int new_fd = -1;                     // the file the new list goes into, on the renamed way
    std::string target;                  // the name renamed over: the output, links followed
    std::string new_name;                // the new file's name, while it has one
};

// Opens the output and chooses its way; nothing is created or changed under its name. An output
// reached through symbolic links is the links' final target, which is replaced or, when the
// links dangle, created.
list_file open_list(const char* name);

// Writes `list` into the file by its way and closes it: 0, or the errno of the step that failed,
// with the old list left as it was.
int write_list(list_file& file, std::string_view list);

// A failing run's end: what open_list made for the new list goes.
void discard_list(list_file& file);

}  // namespace tallyjoin
