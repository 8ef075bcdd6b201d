#pragma once

#include <cstddef>
#include <vector>

namespace kessaline {

/// The memory of blocks' cells once they are written, kept for the blocks that come after them, also those of the next
/// dataset written: what is freed goes back to the system at once, and fresh memory costs a fault and a clearing for
/// each of its pages. No more than `c_keptBlockBytes` lie unused. For all threads.
class BlockBuffers {
public:
    /// Of `size` bytes, of which those that it held before are not cleared.
    static std::vector<std::byte> Take(size_t size);
    static void Give(std::vector<std::byte>& buffer);

private:
    static constexpr size_t c_keptBlockBytes = size_t{16} << 20;
};

}  // namespace kessaline
