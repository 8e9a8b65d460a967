// The key array: one linekey per accepted line, its capacity grown in steps of 1000 entries, the
// block that holds them in stretches that grow with it.
#pragma once

#include <cstdint>

namespace rollorder {

// `linekey`: one line's two keys and where the line stands.
// 48 bits reach 256 TiB into a file, further than any log whose keys could
// be held, and the line's length spares the output pass its search for the line's end.
struct linekey {
    std::int32_t score;
    std::int32_t tiekey;
    std::uint64_t position : 48;  // offset of the line's first byte in the file
    std::uint64_t length : 16;    // of the line with its break, its low 16 bits
};
static_assert(sizeof(linekey) == 16, "one linekey is all that is held per line");

constexpr std::uint64_t position_limit = std::uint64_t{1} << 48;

// The length a key holds for a line of `length` bytes with its break: its low 16 bits. A line of
// 65,536 bytes or more is told by its break not standing where the held length would put it; it
// is then searched to its break, which must stand where the low bits allow.
constexpr std::uint64_t long_line = std::uint64_t{1} << 16;
constexpr std::uint64_t length_in_key(std::uint64_t length) { return length & (long_line - 1); }

// The key array grows in steps of this many entries.
constexpr std::int64_t growth_step = 1000;

struct key_array {
    linekey* keys = nullptr;
    std::int64_t count = 0;
    std::int64_t capacity = 0;  // the entries granted, in steps of growth_step
    std::int64_t room = 0;      // the entries the block holds, capacity or more
};

// `varaa`: grows the key array by one step.
// Adds a step to `capacity` and resizes the block to hold that many entries, keeping those filled.
// Null when the block cannot grow: the old block is then still `keys`, and `capacity` holds the
// size that was asked for.
linekey* varaa(linekey* keys, std::int64_t& capacity);

// A step of the read pass: the array grows before every read, so that the entry for the next
// line always exists; gives that entry, or null when the array cannot grow (`capacity` then holds
// the size that was asked for, as varaa's). The same capacities as varaa's steps, in fewer calls.
linekey* next_key(key_array& array);

}  // namespace rollorder
