// The named output: the list is written so that the file is never worse than before. It holds
// the whole new list or the whole old one, whatever a full disk, a second run writing it at the
// same time, or a signal does; and it keeps its inode, owner, mode and links, since the game
// writes its record file itself, perhaps as another user or through a link.
#pragma once

#include <string_view>

namespace tallyjoin {

struct list_file {
    int fd = -1;
    int error = 0;         // errno of a failed open
    bool created = false;  // there was no file of this name: a run that fails removes it again
};

// Opens the output without emptying it, creating it where there is none. A file this run
// created is removed again when the run fails, or ends by a signal, before the list is written.
list_file open_list(const char* name);

// Writes `list` over what the file holds and closes it. Under a lock, so that two runs take
// turns; the part of the list past the old length first, then the rest over the old list, then
// the file cut to the new length, with the signals that end a run held back: false, the old
// list whole (or the file removed, when this run created it), when the new one cannot be
// written whole.
bool write_list(list_file& file, std::string_view list);

// A failing run's end: removes a file that open_list created.
void discard_list(list_file& file);

}  // namespace tallyjoin
