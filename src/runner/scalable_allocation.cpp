// The runner's C++ objects come from the scalable allocator: rows, their values and the batches that carry them are
// made on the worker threads and freed on the thread that writes them, which glibc's allocator pays for in locks and
// consolidation. malloc itself stays glibc's: SQLite's page cache holds pages of a little over 8 KiB, which the
// scalable allocator would keep in blocks of 16 KiB, and the cache of a workspace is 16 MiB. Nor does it keep what
// has been freed once it must ask the system for more, so a run's peak stays that of what it holds at once.

#include <cstddef>
#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <tbb/scalable_allocator.h>

namespace {

constexpr std::uintptr_t c_hugePage = std::uintptr_t{1} << 21;

/// Asks for huge pages under a large block, where the system gives them on request. Tables of hundreds of megabytes,
/// as the planar graph's, are otherwise faulted in 4 KiB at a time as they are first written, and every step through
/// them at random misses the translation cache. Only whole huge pages inside the block are asked for.
void AdviseHugePages(void* memory, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + c_hugePage - 1) & ~(c_hugePage - 1), end = (begin + size) & ~(c_hugePage - 1);
    if (first + 2 * c_hugePage <= end)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

template <class Try>
void* Obtain(Try attempt) {
    for (;;) {
        if (void* memory = attempt())
            return memory;
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* Allocate(std::size_t size) {
    void* memory = Obtain([=] { return scalable_malloc(size ? size : 1); });
    if (size >= 4 * c_hugePage)
        AdviseHugePages(memory, size);
    return memory;
}

void* Allocate(std::size_t size, std::align_val_t alignment) {
    return Obtain([=] { return scalable_aligned_malloc(size ? size : 1, static_cast<std::size_t>(alignment)); });
}

template <class... Alignment>
void* AllocateOrNull(std::size_t size, Alignment... alignment) noexcept {
    try {
        return Allocate(size, alignment...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

[[maybe_unused]] const int c_releasesWhatItFrees = scalable_allocation_mode(TBBMALLOC_SET_SOFT_HEAP_LIMIT, 1);

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, alignment);
}

void operator delete(void* memory) noexcept {
    scalable_free(memory);
}
void operator delete[](void* memory) noexcept {
    scalable_free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    scalable_free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    scalable_free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    scalable_free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    scalable_free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    scalable_aligned_free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    scalable_aligned_free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    scalable_aligned_free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    scalable_aligned_free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    scalable_aligned_free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    scalable_aligned_free(memory);
}
