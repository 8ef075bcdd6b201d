/*
 * Keeps used buffers in a list under one mutex. Give adds a buffer while the total capacity stays
 * within the limit, and Take pops the latest one and resizes it.
 */
#include "host/data/raster/block_buffers.h"

#include <mutex>

namespace kessaline {
namespace {

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::vector<std::byte>>& Free() {
    // The list is never destroyed, so its buffers stay until the process ends.
    static auto& free = *new std::vector<std::vector<std::byte>>;
    return free;
}

size_t& Kept() {
    static size_t kept = 0;
    return kept;
}

}  // namespace

std::vector<std::byte> BlockBuffers::Take(size_t size) {
    std::vector<std::byte> buffer;
    {
        const std::lock_guard lock(Mutex());
        std::vector<std::vector<std::byte>>& free = Free();
        if (!free.empty()) {
            buffer = std::move(free.back());
            free.pop_back();
            // Uses capacity, as Give did, and comes before the resize that may change it.
            Kept() -= buffer.capacity();
        }
    }
    buffer.resize(size);
    return buffer;
}

void BlockBuffers::Give(std::vector<std::byte>& buffer) {
    if (buffer.capacity() == 0)
        return;
    const std::lock_guard lock(Mutex());
    if (Kept() + buffer.capacity() > c_keptBlockBytes)
        return;
    Kept() += buffer.capacity();
    Free().push_back(std::move(buffer));
}

}  // namespace kessaline
