/*
 * Files each handle under its upper 48 bits in a chunk, which keeps the low 16 bits in a sorted
 * vector at first and in a bitmap once there are too many. A chunk whose `bits` is not empty is a
 * bitmap, so both methods test that first: its `lows` is empty by then.
 */
#include "host/data/cad/handle_set.h"

#include <algorithm>

namespace kessaline::cad {

bool HandleSet::Insert(uint64_t handle) {
    Chunk& chunk = m_chunks[handle >> 16];
    const auto low = static_cast<uint16_t>(handle & 0xFFFF);
    if (!chunk.bits.empty()) {
        // Handle 0x12345 lies in chunk 1 with low 0x2345: word 141, bit 5.
        uint64_t& word = chunk.bits[low >> 6];
        const uint64_t bit = uint64_t{1} << (low & 63);
        if (word & bit)
            return false;
        word |= bit;
        ++m_size;
        return true;
    }
    // Handles come in ascending order as a rule: the end is tried first.
    auto at =
        chunk.lows.empty() || chunk.lows.back() < low ? chunk.lows.end() : std::ranges::lower_bound(chunk.lows, low);
    if (at != chunk.lows.end() && *at == low)
        return false;
    chunk.lows.insert(at, low);
    ++m_size;
    // The 4,097th low turns the chunk into a bitmap.
    if (chunk.lows.size() > c_mostLows) {
        chunk.bits.assign(65536 / 64, 0);
        for (const uint16_t held : chunk.lows)
            chunk.bits[held >> 6] |= uint64_t{1} << (held & 63);
        // The swap frees the storage, which `clear` would keep.
        std::vector<uint16_t>().swap(chunk.lows);
    }
    return true;
}

bool HandleSet::Contains(uint64_t handle) const {
    const auto found = m_chunks.find(handle >> 16);
    if (found == m_chunks.end())
        return false;
    const Chunk& chunk = found->second;
    const auto low = static_cast<uint16_t>(handle & 0xFFFF);
    if (!chunk.bits.empty())
        return (chunk.bits[low >> 6] >> (low & 63)) & 1;
    return std::ranges::binary_search(chunk.lows, low);
}

}  // namespace kessaline::cad
