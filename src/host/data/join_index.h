#pragma once

#include <memory_resource>
#include <unordered_set>

#include "host/data/table.h"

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

    /// Reads `rows` to their end, and keeps the values of `fields`.
    JoinIndex(Cursor&& rows, Key key, std::span<const int> fields);

    /// Writes the values that were kept for a key to `positions` of `row`, one for each; false when there is no match.
    bool Fill(const Variant& key, std::span<const int> positions, Row& row) const;

private:
    /// Puts the key into `m_record`, in a form in which keys that match have the same bytes.
    StringView PackKey(const Variant& key) const;

    bool m_keysAsTexts;
    std::pmr::monotonic_buffer_resource m_memory;
    /// In memory, the values of a row follow the bytes of its key.
    std::pmr::unordered_set<StringView> m_keys{&m_memory};
    mutable std::vector<uint8_t> m_record;
};

}  // namespace kessaline
