#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace kessaline::gpkg {

/// Writes to a file that follow one another, gathered so that they reach it as one: the kernel spends far less on one
/// large write than on many small ones, and SQLite writes most pages in order. Its owner writes what waits before
/// anything that must find the file whole. `write(bytes, size, offset)` writes through and returns 0 or the failure.
/// Where `write(gathered, offset)` can be called too, it is given what was gathered to take away, and leaves in its
/// place the room in which the next writes are gathered.
class GatheredWrites {
public:
    explicit GatheredWrites(size_t capacity) : m_capacity(capacity) {}

    bool IsEmpty() const { return m_bytes.empty(); }
    int64_t End() const { return m_start + static_cast<int64_t>(m_bytes.size()); }

    template <class Write>
    int Add(const char* bytes, size_t size, int64_t offset, Write&& write) {
        if (!IsEmpty() && m_start <= offset && offset + static_cast<int64_t>(size) <= End()) {
            std::memcpy(m_bytes.data() + (offset - m_start), bytes, size);
            return 0;
        }
        if (!IsEmpty() && offset == End() && m_bytes.size() + size <= m_capacity) {
            m_bytes.insert(m_bytes.end(), bytes, bytes + size);
            return 0;
        }
        if (const int status = Flush(write))
            return status;
        if (size >= m_capacity || !Reserve())
            return write(bytes, size, offset);
        m_bytes.assign(bytes, bytes + size);
        m_start = offset;
        return 0;
    }

    /// False when the bytes are not all here.
    bool Read(char* bytes, size_t size, int64_t offset) const {
        if (IsEmpty() || offset < m_start || offset + static_cast<int64_t>(size) > End())
            return false;
        std::memcpy(bytes, m_bytes.data() + (offset - m_start), size);
        return true;
    }

    bool Overlaps(size_t size, int64_t offset) const {
        return !IsEmpty() && offset < End() && m_start < offset + static_cast<int64_t>(size);
    }

    /// Forgets what waits, for a file that goes without being read again.
    void Discard() { m_bytes.clear(); }

    template <class Write>
    int Flush(Write&& write) {
        if (IsEmpty())
            return 0;
        int status = 0;
        if constexpr (std::is_invocable_r_v<int, Write&, std::vector<char>&, int64_t>)
            status = write(m_bytes, m_start);
        else
            status = write(m_bytes.data(), m_bytes.size(), m_start);
        m_bytes.clear();
        return status;
    }

private:
    /// Whether there is room to gather in; where the system has none, writes go through as they come.
    bool Reserve() noexcept {
        try {
            m_bytes.reserve(m_capacity);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    size_t m_capacity;
    std::vector<char> m_bytes;
    int64_t m_start = 0;
};

}  // namespace kessaline::gpkg
