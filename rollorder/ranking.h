// The log ranking: one linekey per accepted line (score, tiekey and where the line starts), sorted
// by score, highest first, then by tiekey, lowest first, ties in file order; the lines are then
// read again at their positions and written in that order.
#pragma once

#include "text_output.h"

#include <cstdint>
#include <string_view>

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
    // Set by rank_keys when it ranked the lines as words within the same block (see there): the
    // ranked lines' numbers in file order, in the low `line_bits` bits of `count` words.
    std::uint64_t* ranked = nullptr;
    int line_bits = 0;
};

// Adds a step to `capacity` and, when the block no longer holds that many entries, resizes it
// by a larger stretch, keeping the entries filled. When the block cannot grow it reports so on
// the error stream and ends the program with exit code 1.
linekey* varaa(linekey* keys, std::int64_t& capacity);

// -1 when `first` ranks before `second`, 1 when after, 0 when score and tiekey are both equal.
int vertaa(const linekey& first, const linekey& second);

// A step of the read pass: the array grows before every read, so that the entry for the next
// line always exists; gives that entry.
linekey& next_key(key_array& array);

// Takes the keys of a line read into `key`; false for a line that does not begin with "3.4." or
// "3.3.", which ends the read pass. A key the scan does not reach is 0.
bool take_keys(std::string_view text, linekey& key);

// The read pass over a whole file's content: stops at its end, at a last line without a line
// break, or at the first line without the version prefix.
void read_keys(std::string_view content, key_array& array);

// Ranks the lines: equal keys keep their file order. When score, tiekey and line number together
// fit one 64-bit word, the keys are turned into such words within their own block and sorted
// there (`ranked` is set); otherwise the keys themselves are put in ranked order.
void rank_keys(key_array& array);

// Puts the keys themselves in ranked order, positions kept, whatever their spread.
void sort_keys(key_array& array);

// Writes a line's text as the output has it: as read, with a bare line feed. The text must stand
// in memory before its line break, as a line read from a file does.
void put_line(scoreline::text_output& out, std::string_view text);

// The output pass: each line again from its position, written as read. False when a line is no
// longer whole where it was (the file changed since the read pass). Ranked words are turned into
// the positions and lengths of their lines on the way, within the block.
bool write_ranked(std::string_view content, key_array& array, scoreline::text_output& out);

}  // namespace rollorder
