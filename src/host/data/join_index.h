#pragma once

#include <limits>
#include <memory_resource>

#include "host/data/table.h"
#include "platform/page_buffer.h"

namespace kessaline {

/// The rows of a table by their key, packed tightly in memory: the side of a hash join that is looked up.
/// It serves one thread at a time.
///
/// Of several rows with one key the first counts, and null matches nothing. Numbers match by value and texts
/// exactly; keys of unlike kinds, such as a number and a text, are compared as texts.
class JoinIndex {
public:
    struct Key {
        int field = 0;
        FieldType type = FieldType::Integer;
        /// The type of the keys that will be looked up.
        FieldType soughtType = FieldType::Integer;
    };

    /// Reads `rows` to their end, and keeps the values of `fields`. `expectedRows`, where known, spares growing the
    /// table of slots as the rows come.
    JoinIndex(Cursor&& rows, Key key, std::span<const int> fields, int64_t expectedRows = 0);

    /// Writes the values that were kept for a key to `positions` of `row`, one for each; false when there is no match.
    bool Fill(const Variant& key, std::span<const int> positions, Row& row) const;
    /// Where every key held is a whole number and keys are compared as numbers: the least and the greatest, beyond
    /// which no number matches (the greatest below the least where none is held).
    std::optional<std::pair<int64_t, int64_t>> WholeKeyRange() const;

private:
    /// Where a key's row is kept, in the low 48 bits, which hold every address that the system gives, and the top
    /// bits of the key's hash above them, which tell most keys that differ apart without a look at the row. The row
    /// is the size of the packed key, the key, then the row's values, each packed compactly or, where it is the key
    /// itself, a mark that it is.
    struct Slot {
        uint64_t bits = 0;

        static constexpr int c_addressBits = 48;
        static constexpr uint64_t c_address = (uint64_t{1} << c_addressBits) - 1;

        Slot() = default;
        Slot(uint64_t hash, const uint8_t* record);
        const uint8_t* Record() const { return reinterpret_cast<const uint8_t*>(bits & c_address); }
        bool Holds(uint64_t hash) const { return (bits >> c_addressBits) == (hash >> c_addressBits); }
    };

    /// Puts the key into `m_record`, in a form in which keys that match have the same bytes, and notes whether that
    /// is the form of the value itself (`m_keyAsItIs`).
    StringView PackKey(const Variant& key) const;
    /// The key as a whole number, where it is one and is not compared as a text.
    std::optional<int64_t> WholeKey(const Variant& key) const;
    /// The place of the packed key's slot, or of the free slot where it would go.
    size_t PlaceOf(StringView key, uint64_t hash) const;
    /// Takes at least `count` slots, a power of two, and places the keys held again.
    void Grow(size_t count);
    /// Copies the packed key, which `m_record` holds, and the values of `fields` of the row into memory of its own.
    /// The key field's value, where the key holds it as it is, is not kept twice.
    const uint8_t* Keep(StringView packedKey, const Row& row, std::span<const int> fields);
    /// Places the records listed by their whole keys in the slots, the first of each key, and empties the list.
    void Hold(std::vector<std::pair<int64_t, const uint8_t*>>& listed, int64_t expectedRows);

    int m_keyField;
    bool m_keysAsTexts;
    mutable bool m_keyAsItIs = false;
    std::pmr::monotonic_buffer_resource m_memory;
    /// Open addressing in one flat table, so that a look-up reads one slot and one row where a set of nodes would
    /// follow pointers to three or four places: what counts once the keys no longer fit the processor's caches.
    PageBuffer m_memoryOfSlots;
    std::span<Slot> m_slots;
    size_t m_held = 0;
    /// Where every key held is a whole number, the least and the greatest, so that a key sought beyond them is known
    /// to match nothing without a look at the slots, which lie beyond the processor's caches for many keys.
    bool m_onlyWholeKeys = true;
    int64_t m_least = std::numeric_limits<int64_t>::max(), m_greatest = std::numeric_limits<int64_t>::min();
    /// Where those keys fill most of the range between them, the record of each by its place there, in the place of
    /// the slots.
    std::vector<const uint8_t*> m_dense;
    mutable std::vector<uint8_t> m_record;
    std::vector<uint8_t> m_keySize;
};

}  // namespace kessaline
