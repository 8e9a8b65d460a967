// The key array: one linekey per accepted line, grown in steps of 1000 entries.
#pragma once

#include <cstdint>

namespace rollorder {

struct linekey {
    std::int32_t score;
    std::int32_t tiekey;
    std::int64_t position;  // offset of the line's first byte in the file
};
static_assert(sizeof(linekey) == 16, "one linekey is all that is held per line");

// The key array grows in steps of this many entries.
constexpr std::int64_t growth_step = 1000;

struct key_array {
    linekey* keys = nullptr;
    std::int64_t count = 0;
    std::int64_t capacity = 0;
};

// Adds a step to `capacity` and resizes the block to hold that many entries, keeping those filled.
// Null when the block cannot grow: the old block is then still `keys`, and `capacity` holds the
// size that was asked for.
linekey* varaa(linekey* keys, std::int64_t& capacity);

// A step of the read pass: the array grows before every read, so that the entry for the next
// line always exists; gives that entry, or null when the array cannot grow.
linekey* next_key(key_array& array);

}  // namespace rollorder
