// malloc and its kin, of every library in the process, are glibc's own, tried again once the memory reserve is freed
// where the system refuses them (platform/memory_reserve.h): libtiff, libgeotiff, GDAL's CPLMalloc and glibc's
// registry of thread-local objects crash or abort when they are refused memory. So is the start of a thread, whose
// stack the system may have no room for: oneTBB's workers start one another, and end the process where one cannot.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <dlfcn.h>
#include <pthread.h>

#include "platform/memory_reserve.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

/// `memory`, or where the system refused it, what `attempt` obtains once the reserve is freed; a refusal for another
/// cause than the want of memory, such as an alignment that is none, stands.
template <class Try>
void* Retried(void* memory, Try attempt) noexcept {
    while (!memory && errno == ENOMEM && kessaline::ReleaseMemoryReserve())
        memory = attempt();
    return memory;
}

bool IsAlignment(size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    return Retried(__libc_malloc(size), [=] { return __libc_malloc(size); });
}

void* calloc(size_t count, size_t size) {
    void* memory = __libc_calloc(count, size);
    // A product beyond what a size holds is no want of memory.
    if (size != 0 && count > SIZE_MAX / size)
        return memory;
    return Retried(memory, [=] { return __libc_calloc(count, size); });
}

void* realloc(void* memory, size_t size) {
    void* moved = __libc_realloc(memory, size);
    // Of nothing, the block was freed.
    if (size == 0 && memory)
        return moved;
    return Retried(moved, [=] { return __libc_realloc(memory, size); });
}

void* memalign(size_t alignment, size_t size) {
    return Retried(__libc_memalign(alignment, size), [=] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
    if (!IsAlignment(alignment) || alignment % sizeof(void*) != 0)
        return EINVAL;
    void* aligned = memalign(alignment, size);
    if (!aligned)
        return ENOMEM;
    *memory = aligned;
    return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int failed = create(thread, attributes, start, argument);
    while (failed == EAGAIN && kessaline::ReleaseMemoryReserve())
        failed = create(thread, attributes, start, argument);
    return failed;
}
}
