#include "key_array.h"

#include <cstddef>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace rollorder {
namespace {

// The block grows by whole stretches of this many bytes, fewer and larger than the steps, and a
// new stretch is mapped in at once: far cheaper than a fault for each of its pages.
constexpr std::size_t block_stretch = 256 * 1024;

std::size_t block_bytes(std::int64_t capacity)
{
    const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(linekey);
    return (bytes + block_stretch - 1) / block_stretch * block_stretch;
}

void map_in(unsigned char* from, unsigned char* to)
{
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (start < end)  // a system that cannot do so faults the pages in as they are written
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace

linekey* varaa(linekey* keys, std::int64_t& capacity)
{
    const std::size_t held = keys ? block_bytes(capacity) : 0;
    capacity += growth_step;
    // A block that the address space cannot hold is one that cannot grow.
    if (static_cast<std::uint64_t>(capacity) > SIZE_MAX / sizeof(linekey) - block_stretch)
        return nullptr;
    const std::size_t wanted = block_bytes(capacity);
    if (wanted <= held)
        return keys;
    // realloc can extend a large block in place, so growth does not copy the whole array.
    void* grown = std::realloc(keys, wanted);
    if (!grown)
        return nullptr;
    map_in(static_cast<unsigned char*>(grown) + held, static_cast<unsigned char*>(grown) + wanted);
    return static_cast<linekey*>(grown);
}

linekey* next_key(key_array& array)
{
    if (array.count >= array.capacity) {
        linekey* grown = varaa(array.keys, array.capacity);
        if (!grown)
            return nullptr;
        array.keys = grown;
    }
    return &array.keys[array.count];
}

}  // namespace rollorder
