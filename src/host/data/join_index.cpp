#include "host/data/join_index.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/data/row_packing.h"

namespace kessaline {
namespace {

/// In the place of a value that a row keeps: the value is its key. No kind of value has this mark.
constexpr uint8_t c_theKey = 0xFF;

uint64_t HashOf(StringView key) {
    return std::hash<StringView>{}(key);
}

/// The packed key that a record begins with.
StringView KeyOf(const uint8_t* record) {
    Unpacker unpacker(record);
    const auto size = static_cast<size_t>(unpacker.TakeVarint());
    return {reinterpret_cast<const char*>(unpacker.At()), size};
}

}  // namespace

JoinIndex::Slot::Slot(uint64_t hash, const uint8_t* record) {
    static_assert(sizeof record == sizeof bits);
    const auto address = reinterpret_cast<uint64_t>(record);
    if (address > c_address)
        throw std::length_error("The memory of a join lies beyond the addresses that it can keep.");
    bits = address | (hash >> c_addressBits << c_addressBits);
}

JoinIndex::JoinIndex(Cursor&& rows, Key key, std::span<const int> fields, int64_t expectedRows)
    : m_keyField(key.field),
      m_keysAsTexts(key.type != key.soughtType && !(IsNumericType(key.type) && IsNumericType(key.soughtType))) {
    // The rows are read through once, with none of them kept, so the store need keep few of their pages.
    rows.ReadInBatches();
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
        if (slot.Record())
            continue;
        // `Keep` overwrites the packed key, which the slot has been found by.
        slot = Slot(hash, Keep(packedKey, row, fields));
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
    // The packed key is at the start of `m_record`, which the values follow; the record begins with the key's size.
    Packer packer(m_record);
    for (int field : fields) {
        if (field == m_keyField && m_keyAsItIs)
            packer.Put(c_theKey);
        else
            packer.PutCompactValue(row[field]);
    }
    m_keySize.clear();
    Packer(m_keySize).PutVarint(packedKey.size());
    auto* const record = static_cast<uint8_t*>(m_memory.allocate(m_keySize.size() + m_record.size(), 1));
    std::memcpy(record, m_keySize.data(), m_keySize.size());
    std::memcpy(record + m_keySize.size(), m_record.data(), m_record.size());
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
        if (!slot.Record()) {
            slot = Slot(hash, record);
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
        record = m_slots[PlaceOf(packedKey, HashOf(packedKey))].Record();
    }
    if (!record)
        return false;
    const StringView packedKey = KeyOf(record);
    Unpacker unpacker(reinterpret_cast<const uint8_t*>(packedKey.data() + packedKey.size()));
    for (int position : positions) {
        if (unpacker.Peek() != c_theKey) {
            unpacker.TakeCompactValue(row[position]);
            continue;
        }
        unpacker.Take<uint8_t>();
        Unpacker(reinterpret_cast<const uint8_t*>(packedKey.data())).TakeCompactValue(row[position]);
    }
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
        if (!slot.Record() || (slot.Holds(hash) && KeyOf(slot.Record()) == key))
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
    // A slot keeps only the top of its key's hash, so the place of each is found from its key again.
    for (const Slot& slot : held) {
        if (!slot.Record())
            continue;
        size_t at = HashOf(KeyOf(slot.Record())) & mask;
        while (m_slots[at].Record())
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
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
    m_keyAsItIs = false;
    if (m_keysAsTexts && !key.IsText()) {
        packer.PutCompactValue(key.ToText());
    } else if (whole && key == *whole) {
        packer.PutCompactValue(*whole);
    } else {
        packer.PutCompactValue(key);
        m_keyAsItIs = true;
    }
    return {reinterpret_cast<const char*>(m_record.data()), m_record.size()};
}

}  // namespace kessaline
