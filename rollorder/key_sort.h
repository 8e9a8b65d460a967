// The ranking of the keys: score, highest first, then tiekey, lowest first; lines equal in both
// keep their file order.
#pragma once

#include "key_array.h"

#include <cstddef>

namespace rollorder {

// `vertaa`: compares two keys by rank.
// -1 when `first` ranks before `second`, 1 when after, 0 when score and tiekey are both equal.
int vertaa(const linekey& first, const linekey& second);

// Puts the keys in ranked order, ties in file order (the order of their positions). Takes a
// fixed scratch block beside the keys; false, the keys as they were, when it cannot be had.
bool sort_keys(linekey* keys, std::size_t count);

// What sort_keys must give: a stable sort by vertaa of keys in file order.
void reference_sort(linekey* keys, std::size_t count);

}  // namespace rollorder
