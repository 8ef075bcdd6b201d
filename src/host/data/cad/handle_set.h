#pragma once

// A set of handles that takes little memory where they lie close together, as the handles of a drawing do: of each
// 65,536 handles that share their high bits, up to 4,096 take two bytes each, and more take 8 KiB together.
//
// Guarantees (each has a test of its name):
// - HandlesKeptOnce: `Insert` says whether a handle is new, and `Contains` and `ForEach` see each inserted handle once,
//   in ascending order, whatever the order of insertion.

#include <cstdint>
#include <map>
#include <vector>

namespace kessaline::cad {

class HandleSet {
public:
    /// False where the set held it already.
    bool Insert(uint64_t handle);
    bool Contains(uint64_t handle) const;
    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    void Clear() {
        m_chunks.clear();
        m_size = 0;
    }

    /// Each handle, in ascending order.
    template <class Each>
    void ForEach(Each&& each) const {
        for (const auto& [high, chunk] : m_chunks) {
            const uint64_t base = high << 16;
            if (chunk.bits.empty()) {
                for (const uint16_t low : chunk.lows)
                    each(base | low);
                continue;
            }
            for (size_t word = 0; word < chunk.bits.size(); ++word)
                for (uint64_t bits = chunk.bits[word]; bits != 0; bits &= bits - 1)
                    each(base | (word << 6) | static_cast<uint64_t>(__builtin_ctzll(bits)));
        }
    }

private:
    /// The handles of one run of 65,536: their low bits in order while few, else a bitmap.
    struct Chunk {
        std::vector<uint16_t> lows;
        std::vector<uint64_t> bits;
    };
    static constexpr size_t c_mostLows = 4096;

    std::map<uint64_t, Chunk> m_chunks;
    size_t m_size = 0;
};

}  // namespace kessaline::cad
