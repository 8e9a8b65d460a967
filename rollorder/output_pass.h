// The output pass over a mapped log: each ranked line again from its position, written as read.
#pragma once

#include "key_array.h"
#include "text_output.h"

#include <string_view>

namespace rollorder {

// False when a line is no longer whole where it was (the file changed since the read pass).
bool write_ranked(std::string_view content, const linekey* keys, std::size_t count, scoreline::text_output& out);

}  // namespace rollorder
