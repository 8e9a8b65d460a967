#include "key_array.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace rollorder {
namespace {

// The block grows by an eighth of itself, at least 1 MiB at a time: at 20M lines 37 calls, not
// one a step of 1000 keys (19,988, each an mremap), so that the calls stay few on a machine where
// each costs a page walk under a busy memory.
constexpr std::int64_t smallest_stretch = (std::int64_t{1} << 20) / static_cast<std::int64_t>(sizeof(linekey));

std::int64_t next_room(std::int64_t room, std::int64_t needed)
{
    std::int64_t grown = room + std::max(room / 8, smallest_stretch);
    return grown > needed ? grown : needed;
}

// The pages of a new stretch are taken in at once, by one call where the kernel can (Linux 5.14 and
// later), rather than by one fault a page as the read pass reaches them. Where it cannot, or the
// memory is short, they come in as they are touched, as before.
void populate(linekey* keys, std::int64_t from, std::int64_t to)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(keys + from) + page - 1) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(keys + to) & ~(page - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)keys, (void)from, (void)to;
#endif
}

}  // namespace

linekey* varaa(linekey* keys, std::int64_t& capacity)
{
    capacity += growth_step;
    // A block that the address space cannot hold is one that cannot grow.
    if (static_cast<std::uint64_t>(capacity) > SIZE_MAX / sizeof(linekey))
        return nullptr;
    // realloc can extend a large block in place, so growth does not copy the whole array.
    return static_cast<linekey*>(std::realloc(keys, static_cast<std::size_t>(capacity) * sizeof(linekey)));
}

linekey* next_key(key_array& array)
{
    if (array.count < array.capacity)
        return &array.keys[array.count];
    // The capacity steps by 1000 as ever; the block under it grows by stretches, and a stretch
    // that cannot be had falls back to the step alone, so that more memory never fails a run that
    // the steps would have ranked, and a failure names the step that failed.
    if (array.capacity + growth_step > array.room) {
        const std::int64_t room = next_room(array.room, array.capacity + growth_step);
        linekey* grown = nullptr;
        if (static_cast<std::uint64_t>(room) <= SIZE_MAX / sizeof(linekey))
            grown = static_cast<linekey*>(std::realloc(array.keys, static_cast<std::size_t>(room) * sizeof(linekey)));
        if (grown) {
            populate(grown, array.room, room);
            array.keys = grown;
            array.room = room;
        } else {
            std::int64_t capacity = array.capacity;
            grown = varaa(array.keys, capacity);
            if (!grown) {
                array.capacity = capacity;
                return nullptr;
            }
            array.keys = grown;
            array.room = capacity;
        }
    }
    array.capacity += growth_step;
    return &array.keys[array.count];
}

}  // namespace rollorder
