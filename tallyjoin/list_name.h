// The list's name, taken once: the folder of the final target (symbolic links at the end of the
// name followed) held open, and the target's own name in it. Every later step is relative to
// that folder, so that nothing is looked up by a path again, and no path grows past a piece of
// the name given or of a link's target.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace tallyjoin {

struct list_name {
    int folder = -1;       // the final target's folder
    bool syncable = true;  // opened for reading, as its sync needs (a folder only writable is not)
    std::string last;      // the final target's name in it
};

// Follows the links of `name` to its final target: 0, EACCES where a link is one the system
// would not follow for this user (see may_follow), or the errno of the look-up that failed. A
// name found missing is the final target (ENOENT of a look-up means only that). A relative name
// starts from the folder `base`, which the walk takes over (closes), or the working folder.
int resolve_list_name(const char* name, list_name& resolved, int base = AT_FDCWD);

// The final target as it stands now, not followed: 0, ENOENT where it is missing, or the errno
// of the look-up.
int look_up(const list_name& name, struct stat& info);

void close_list_name(list_name& name);

// Whether the file or folder `fd` has lost its last name by now (removed, or renamed over).
bool unnamed_now(int fd);

// `fd` moved past the standard streams' numbers, which a stream closed on the way may have freed:
// what goes to a standard stream by its number never lands in the list's file.
int above_standard_streams(int fd);

}  // namespace tallyjoin
