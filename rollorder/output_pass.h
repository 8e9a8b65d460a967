// The output pass over a mapped log: each ranked line again from its position, written as read.
#pragma once

#include "key_array.h"
#include "text_output.h"

#include <string_view>

namespace rollorder {

// False, at the first line that is no longer whole where it was or no longer holds the keys the
// read pass took from it: the file changed since the read pass. Lines added at the end of the
// file are no change.
bool write_ranked(std::string_view content, const linekey* keys, std::size_t count, scoreline::text_output& out);

}  // namespace rollorder
