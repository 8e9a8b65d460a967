// What a new file must be given to be the old one in all but its bytes: its inode flags, project
// ID, owner, group and extended attributes while it is still empty, its mode and ACL once it is
// whole; and what a new output gets that no old file had.
#pragma once

#include <sys/stat.h>

namespace tallyjoin {

// How the giving went: all given, or one the run may not give (the old file must then be written
// in place), or a look at the old file that failed (`error` says why).
enum class given { all, not_all, failed };
struct attributes_given {
    given end = given::all;
    int error = 0;
};

// Flags, project ID, owner, group and extended attributes of `old_fd` (whose status is `old`) onto the new,
// empty file `new_fd`.
attributes_given give_attributes(int old_fd, const struct stat& old, int new_fd);

// The mode and ACL (or none, whatever the folder's default) of `old_fd` onto `new_fd`.
attributes_given give_permissions(int old_fd, const struct stat& old, int new_fd);

// The mode and ACL that a file made in `folder` with mode 0666 gets, onto `new_fd` once it is
// whole: under the folder's default ACL, that ACL cut to 0666, the umask not applied, as the
// system does; else 0666 less `umask`.
attributes_given give_creation_permissions(int folder, int new_fd, mode_t umask);

// Whether the folder takes no rename: one that is append-only or immutable.
bool folder_refuses_rename(int folder);

}  // namespace tallyjoin
