// The allocation counter: malloc and its kin are replaced in the executable
// (the dynamic linker then binds every caller to these, the shared library
// and libstdc++'s operator new included) and handed on to the C library's
// own allocator, so nothing else changes.
#include "allocation_count.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

// Per thread, so the emulator's serving thread never counts; initial-exec
// storage in the executable, so reading it allocates nothing itself.
thread_local bool counting = false;
thread_local uint64_t allocations = 0;

inline void noteAllocation()
{
    if (counting) {
        ++allocations;
    }
}

}  // namespace

namespace bench {

void beginCounting()
{
    allocations = 0;
    counting = true;
}

uint64_t endCounting()
{
    counting = false;
    return allocations;
}

}  // namespace bench

extern "C" {

void *malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    noteAllocation();
    void *result = __libc_memalign(alignment, size);
    if (result == nullptr) {
        return ENOMEM;
    }
    *block = result;
    return 0;
}

void free(void *block) noexcept
{
    __libc_free(block);
}

}  // extern "C"
