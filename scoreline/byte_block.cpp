#include "byte_block.h"

#include <new>

namespace scoreline {
namespace {

void* reserve = nullptr;

// A failed allocation that goes on to throw needs memory for the exception itself, which the
// runtime may have failed to set aside at start-up when memory was short: the first failure
// gives back the reserve, so that what follows can be told.
void give_back_reserve()
{
    std::free(reserve);
    reserve = nullptr;
    std::set_new_handler(nullptr);
}

}  // namespace

bool reserve_memory_for_failure()
{
    reserve = std::malloc(16 * 1024);
    if (!reserve)
        return false;
    std::set_new_handler(give_back_reserve);
    return true;
}

}  // namespace scoreline
