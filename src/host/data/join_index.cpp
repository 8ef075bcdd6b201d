#include "host/data/join_index.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/data/row_packing.h"

namespace kessaline {
namespace {

using KeySize = uint32_t;

uint64_t HashOf(StringView key) {
    return std::hash<StringView>{}(key);
}

StringView KeyOf(const uint8_t* record) {
    KeySize size = 0;
    std::memcpy(&size, record, sizeof size);
    return {reinterpret_cast<const char*>(record + sizeof size), size};
}

}  // namespace

JoinIndex::JoinIndex(Cursor&& rows, Key key, std::span<const int> fields, int64_t expectedRows)
    : m_keysAsTexts(key.type != key.soughtType && !(IsNumericType(key.type) && IsNumericType(key.soughtType))) {
    if (expectedRows > 0)
        Grow(static_cast<size_t>(expectedRows) / 3 * 4 + 1);
    for (Row row; rows.Next(row);) {
        if (row[key.field].IsNull())
            continue;
        if (m_held + 1 > m_slots.size() / 4 * 3)
            Grow(m_slots.size() * 2);
        const StringView packedKey = PackKey(row[key.field]);
        const uint64_t hash = HashOf(packedKey);
        Slot& slot = m_slots[PlaceOf(packedKey, hash)];
        if (slot.record)
            continue;
        if (packedKey.size() > std::numeric_limits<KeySize>::max())
            throw std::length_error("A key of a join is too long to be kept.");
        const auto keySize = static_cast<KeySize>(m_record.size());
        Packer packer(m_record);
        for (int field : fields)
            packer.PutValue(row[field]);
        auto* const record = static_cast<uint8_t*>(m_memory.allocate(sizeof keySize + m_record.size(), 1));
        std::memcpy(record, &keySize, sizeof keySize);
        std::memcpy(record + sizeof keySize, m_record.data(), m_record.size());
        slot = {hash, record};
        ++m_held;
        if (const std::optional<int64_t> whole = WholeKey(row[key.field])) {
            m_least = std::min(m_least, *whole);
            m_greatest = std::max(m_greatest, *whole);
        } else {
            m_onlyWholeKeys = false;
        }
    }
    // Whole numbers that fill most of their range, as ids do, are found by their place in it: one look where a hash
    // takes two or more, in as much memory or less.
    const auto range = m_onlyWholeKeys && m_held > 0
                           ? static_cast<uint64_t>(m_greatest) - static_cast<uint64_t>(m_least)
                           : std::numeric_limits<uint64_t>::max();
    if (range < 2 * m_held + 1024) {
        m_dense.assign(range + 1, nullptr);
        for (const Slot& slot : m_slots) {
            if (slot.record)
                m_dense[static_cast<uint64_t>(*WholeKey(UnpackKey(slot.record))) - static_cast<uint64_t>(m_least)] =
                    slot.record;
        }
        m_slots = {};
        m_memoryOfSlots = PageBuffer();
    }
}

bool JoinIndex::Fill(const Variant& key, std::span<const int> positions, Row& row) const {
    if (key.IsNull() || m_held == 0)
        return false;
    if (m_onlyWholeKeys) {
        if (const std::optional<int64_t> whole = WholeKey(key); whole && (*whole < m_least || *whole > m_greatest))
            return false;
    }
    const uint8_t* record = nullptr;
    if (!m_dense.empty()) {
        // A key that is no whole number matches none of them.
        const std::optional<int64_t> whole = WholeKey(key);
        if (!whole)
            return false;
        record = m_dense[static_cast<uint64_t>(*whole) - static_cast<uint64_t>(m_least)];
    } else {
        const StringView packedKey = PackKey(key);
        record = m_slots[PlaceOf(packedKey, HashOf(packedKey))].record;
    }
    if (!record)
        return false;
    Unpacker unpacker(record + sizeof(KeySize) + KeyOf(record).size());
    for (int position : positions)
        unpacker.TakeValue(row[position]);
    return true;
}

size_t JoinIndex::PlaceOf(StringView key, uint64_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (!slot.record || (slot.hash == hash && KeyOf(slot.record) == key))
            return at;
    }
}

void JoinIndex::Grow(size_t atLeast) {
    static_assert(std::is_trivially_copyable_v<Slot>);
    const size_t count = std::bit_ceil(std::max<size_t>(atLeast, 1024));
    PageBuffer memory(count * sizeof(Slot));
    memory.PreferLargePages();
    // Fresh pages read as zeros, which is a free slot.
    const std::span<const Slot> held = m_slots;
    const PageBuffer heldMemory = std::exchange(m_memoryOfSlots, std::move(memory));
    m_slots = {reinterpret_cast<Slot*>(m_memoryOfSlots.Data()), count};
    const size_t mask = count - 1;
    for (const Slot& slot : held) {
        if (!slot.record)
            continue;
        size_t at = slot.hash & mask;
        while (m_slots[at].record)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

Variant JoinIndex::UnpackKey(const uint8_t* record) {
    Variant key;
    Unpacker(record + sizeof(KeySize)).TakeValue(key);
    return key;
}

std::optional<int64_t> JoinIndex::WholeKey(const Variant& key) const {
    if (m_keysAsTexts)
        return std::nullopt;
    if (key.GetKind() == Variant::Kind::Integer)
        return key.Integer();
    const auto whole = key.GetKind() == Variant::Kind::Real ? key.ToInteger() : std::nullopt;
    return whole && key == *whole ? whole : std::nullopt;
}

StringView JoinIndex::PackKey(const Variant& key) const {
    m_record.clear();
    Packer packer(m_record);
    const auto whole = key.GetKind() == Variant::Kind::Real ? key.ToInteger() : std::nullopt;
    if (m_keysAsTexts && !key.IsText())
        packer.PutValue(key.ToText());
    else if (whole && key == *whole)
        packer.PutValue(*whole);
    else
        packer.PutValue(key);
    return {reinterpret_cast<const char*>(m_record.data()), m_record.size()};
}

}  // namespace kessaline
