// The ways the list reaches its file, which write_list chooses among.
#pragma once

#include "list_file.h"

namespace tallyjoin {

// A new file, written and synced whole, given everything the old one has and renamed over it;
// `in_place` is set where it cannot be the old file, and nothing has changed then.
list_result replace_by_rename(const list_file& file, std::string_view list, bool& in_place);

// A new file for a missing name, written whole, that only ever creates the name.
list_result create_list(const list_file& file, std::string_view list);

// Written over the old list, which is put back should a step fail; `fd` is locked, and open for
// reading too.
int write_in_place(int fd, std::string_view list);

}  // namespace tallyjoin
