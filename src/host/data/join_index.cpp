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
    // While every key is a whole number the records are only listed, in the order read, for whole numbers that fill
    // most of their range are then placed by their keys without a hash; the first key that is none, or a range that
    // they leave mostly empty, puts the listed ones into the slots.
    std::vector<std::pair<int64_t, const uint8_t*>> listed;
    if (expectedRows > 0)
        listed.reserve(static_cast<size_t>(expectedRows));
    for (Row row; rows.Next(row);) {
        const Variant& value = row[key.field];
        if (value.IsNull())
            continue;
        const StringView packedKey = PackKey(value);
        if (packedKey.size() > std::numeric_limits<KeySize>::max())
            throw std::length_error("A key of a join is too long to be kept.");
        const std::optional<int64_t> whole = m_onlyWholeKeys ? WholeKey(value) : std::nullopt;
        if (m_onlyWholeKeys && !whole) {
            m_onlyWholeKeys = false;
            Hold(listed, expectedRows);
        }
        if (whole) {
            listed.emplace_back(*whole, Keep(packedKey, row, fields));
            m_least = std::min(m_least, *whole);
            m_greatest = std::max(m_greatest, *whole);
            continue;
        }
        if (m_held + 1 > m_slots.size() / 4 * 3)
            Grow(m_slots.size() * 2);
        const uint64_t hash = HashOf(packedKey);
        Slot& slot = m_slots[PlaceOf(packedKey, hash)];
        if (slot.record)
            continue;
        // `Keep` overwrites the packed key, which the slot has been found by.
        slot = {hash, Keep(packedKey, row, fields)};
        ++m_held;
    }
    if (!m_onlyWholeKeys)
        return;
    // Whole numbers that fill most of their range, as ids do, are found by their place in it: one look where a hash
    // takes two or more, in as much memory or less. Of several rows with one key the first counts.
    const auto range = listed.empty() ? std::numeric_limits<uint64_t>::max()
                                      : static_cast<uint64_t>(m_greatest) - static_cast<uint64_t>(m_least);
    if (range < 2 * listed.size() + 1024) {
        m_dense.assign(range + 1, nullptr);
        for (const auto& [whole, record] : listed) {
            const uint8_t*& place = m_dense[static_cast<uint64_t>(whole) - static_cast<uint64_t>(m_least)];
            if (!place) {
                place = record;
                ++m_held;
            }
        }
        return;
    }
    Hold(listed, expectedRows);
}

const uint8_t* JoinIndex::Keep(StringView packedKey, const Row& row, std::span<const int> fields) {
    const auto keySize = static_cast<KeySize>(packedKey.size());
    // The packed key is at the start of `m_record`, which the values follow.
    Packer packer(m_record);
    for (int field : fields)
        packer.PutValue(row[field]);
    auto* const record = static_cast<uint8_t*>(m_memory.allocate(sizeof keySize + m_record.size(), 1));
    std::memcpy(record, &keySize, sizeof keySize);
    std::memcpy(record + sizeof keySize, m_record.data(), m_record.size());
    return record;
}

void JoinIndex::Hold(std::vector<std::pair<int64_t, const uint8_t*>>& listed, int64_t expectedRows) {
    Grow(std::max(listed.size(), static_cast<size_t>(std::max<int64_t>(expectedRows, 0))) / 3 * 4 + 1);
    for (const auto& [whole, record] : listed) {
        if (m_held + 1 > m_slots.size() / 4 * 3)
            Grow(m_slots.size() * 2);
        const StringView packedKey = KeyOf(record);
        const uint64_t hash = HashOf(packedKey);
        Slot& slot = m_slots[PlaceOf(packedKey, hash)];
        if (!slot.record) {
            slot = {hash, record};
            ++m_held;
        }
    }
    listed = {};
}

bool JoinIndex::Fill(const Variant& key, std::span<const int> positions, Row& row) const {
    if (key.IsNull() || m_held == 0)
        return false;
    const std::optional<int64_t> whole = m_onlyWholeKeys ? WholeKey(key) : std::nullopt;
    if (whole && (*whole < m_least || *whole > m_greatest))
        return false;
    const uint8_t* record = nullptr;
    if (!m_dense.empty()) {
        // A key that is no whole number matches none of them.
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

std::optional<std::pair<int64_t, int64_t>> JoinIndex::WholeKeyRange() const {
    if (m_keysAsTexts || !m_onlyWholeKeys)
        return std::nullopt;
    if (m_held == 0)
        return std::pair<int64_t, int64_t>{1, 0};
    return std::pair{m_least, m_greatest};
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
