#pragma once

#include <cstddef>
#include <cstdint>

namespace kessaline {

/// Memory of pages of its own, taken from the system only as they are first written, and given back in parts as soon
/// as they have been read for the last time: a large buffer that is worked through holds only what is left of it.
class PageBuffer {
public:
    PageBuffer() = default;
    /// Throws std::bad_alloc when the system has no room for it.
    explicit PageBuffer(size_t bytes);
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

    /// Gives back the whole pages within the `bytes` from `offset`; the bytes of the pages that they share with the
    /// rest stay. What is given back reads as zeros afterwards. Threads may give back parts that do not overlap at
    /// once.
    void Release(size_t offset, size_t bytes);

    /// Asks the system to back the buffer with large pages where it can, before it is first written: memory read at
    /// random then costs far fewer misses of the processor's page tables. Does nothing where the system has none.
    void PreferLargePages();

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace kessaline
