#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace kessaline {

/// Tells, of many numbered texts, which repeat an earlier one: `Add(text, number)` gives the number of the first text
/// equal to `text`, or `number` where there is none yet. It holds no texts: `textOf(number)` gives back the text of a
/// number added before, as a `std::string_view` or anything that compares with one, and is asked only where two texts
/// share the bits of their hash that are kept. Each text takes one slot of a flat table, so a search lands on one place
/// in memory where a set of nodes would follow pointers to two or three, which is what counts once a list of a million
/// codes no longer fits the processor's caches.
template <class TextOf>
class FirstTexts {
public:
    /// With room made at once for `expected` texts; more take longer.
    FirstTexts(size_t expected, TextOf textOf) : m_slots(SlotsFor(expected)), m_textOf(std::move(textOf)) {}

    size_t Add(std::string_view text, size_t number) {
        if (number >= UINT32_MAX)
            throw std::length_error("Too many texts to be told apart.");
        if (m_held + 1 > m_slots.size() / 4 * 3)
            Grow();
        const uint64_t hash = HashOf(text);
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.numberAfter == 0) {
                slot = {tag, static_cast<uint32_t>(number + 1)};
                ++m_held;
                return number;
            }
            if (slot.tag == tag && m_textOf(slot.numberAfter - 1) == text)
                return slot.numberAfter - 1;
        }
    }

    /// Has the processor fetch the slot where `text` will be looked for, so that texts known ahead are added without
    /// waiting for memory.
    void Prefetch(std::string_view text) const { __builtin_prefetch(&m_slots[HashOf(text) & (m_slots.size() - 1)]); }

private:
    static uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

    struct Slot {
        uint32_t tag = 0;
        /// One more than the number, so that 0 is a free slot.
        uint32_t numberAfter = 0;
    };

    static size_t SlotsFor(size_t texts) { return std::bit_ceil(std::max<size_t>(16, texts + texts / 2)); }

    /// Each text held is placed afresh by its hash, which its number gives back.
    void Grow() {
        std::vector<Slot> held = std::exchange(m_slots, std::vector<Slot>(m_slots.size() * 2));
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : held) {
            if (slot.numberAfter == 0)
                continue;
            const uint64_t hash = HashOf(m_textOf(slot.numberAfter - 1));
            size_t at = hash & mask;
            while (m_slots[at].numberAfter != 0)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_held = 0;
    TextOf m_textOf;
};

}  // namespace kessaline
