#include "key_array.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace rollorder {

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
    if (array.count >= array.capacity) {
        linekey* grown = varaa(array.keys, array.capacity);
        if (!grown)
            return nullptr;
        array.keys = grown;
    }
    return &array.keys[array.count];
}

}  // namespace rollorder
