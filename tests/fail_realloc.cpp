// Preloaded into a program under test: realloc of FAIL_REALLOC_FROM bytes or more fails, as it
// would when memory runs out, so the program's own message for that can be checked.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>

extern "C" void* realloc(void* block, std::size_t size)
{
    using realloc_fn = void* (*)(void*, std::size_t);
    static auto next = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    static const char* from = std::getenv("FAIL_REALLOC_FROM");
    if (from && size >= std::strtoull(from, nullptr, 10)) {
        errno = ENOMEM;
        return nullptr;
    }
    return next(block, size);
}
