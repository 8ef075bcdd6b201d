#include "platform/memory_reserve.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <optional>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "platform/fault.h"

namespace kessaline {
namespace {

/// Enough for the steps under way on every thread to reach their ends and for the run to roll back its edits and
/// close its files: a .gpkg's rollback reads its journal through pages of SQLite's cache, and a .tif that is closed
/// writes its directory and keys, while the writers on the other threads reach their next step. An eighth of the
/// limit, and no less than 16 MiB.
constexpr size_t c_leastReserveBytes = size_t{16} << 20;

std::atomic<void*> s_reserve{nullptr};
std::atomic<bool> s_ranShort{false};
size_t s_reserveBytes = 0;
size_t s_limitBytes = 0;

/// The limit of the process's address space; none where it has none.
std::optional<size_t> LimitOfAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<size_t>(limit.rlim_cur);
}

/// Room that counts against the limit and takes no memory: pages that cannot be touched.
void* MappedReserve() {
    void* reserve = mmap(nullptr, s_reserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return reserve == MAP_FAILED ? nullptr : reserve;
}

/// The C++ allocations' way to the reserve: the one refused is tried again once it is freed.
void OnRefusedAllocation() {
    if (!ReleaseMemoryReserve())
        throw std::bad_alloc();
}

[[maybe_unused]] const bool c_reserveTaken = [] {
    if (const std::optional<size_t> limit = LimitOfAddressSpace()) {
        s_limitBytes = *limit;
        s_reserveBytes = std::max(c_leastReserveBytes, *limit / 8);
        s_reserve = MappedReserve();
        // Libraries that leave no room for it leave none for the run, nor for the C++ library to throw a refusal in:
        // the run ends now as one that memory cannot carry, where it went on to abort.
        if (!s_reserve)
            EndForWantOfMemory();
        // Each of malloc's arenas beside the first keeps 64 MiB of address space for its heaps, which under a limit
        // would take most of it for memory that no one uses: the threads share the first.
        mallopt(M_ARENA_MAX, 1);
    }
    std::set_new_handler(OnRefusedAllocation);
    return true;
}();

}  // namespace

size_t AddressSpaceLimit() noexcept {
    return s_limitBytes;
}

bool ReleaseMemoryReserve() noexcept {
    void* reserve = s_reserve.exchange(nullptr);
    if (!reserve)
        return false;
    munmap(reserve, s_reserveBytes);
    s_ranShort = true;
    return true;
}

bool MemoryRanShort() noexcept {
    return s_ranShort;
}

void RenewMemoryReserve() noexcept {
    if (!s_ranShort.exchange(false) || s_reserve)
        return;
    void* reserve = MappedReserve();
    void* none = nullptr;
    if (reserve && !s_reserve.compare_exchange_strong(none, reserve))
        munmap(reserve, s_reserveBytes);
}

}  // namespace kessaline
