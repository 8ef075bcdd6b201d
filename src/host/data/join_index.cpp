#include "host/data/join_index.h"

#include "host/data/row_packing.h"

namespace kessaline {

JoinIndex::JoinIndex(Cursor&& rows, Key key, std::span<const int> fields)
    : m_keysAsTexts(key.type != key.soughtType && !(IsNumericType(key.type) && IsNumericType(key.soughtType))) {
    for (Row row; rows.Next(row);) {
        if (row[key.field].IsNull() || m_keys.contains(PackKey(row[key.field])))
            continue;
        const size_t keySize = m_record.size();
        Packer packer(m_record);
        for (int field : fields)
            packer.PutValue(row[field]);
        void* const record = std::memcpy(m_memory.allocate(m_record.size(), 1), m_record.data(), m_record.size());
        m_keys.emplace(static_cast<const char*>(record), keySize);
    }
}

bool JoinIndex::Fill(const Variant& key, std::span<const int> positions, Row& row) const {
    const auto found = key.IsNull() ? m_keys.end() : m_keys.find(PackKey(key));
    if (found == m_keys.end())
        return false;
    Unpacker unpacker(reinterpret_cast<const uint8_t*>(found->data() + found->size()));
    for (int position : positions)
        unpacker.TakeValue(row[position]);
    return true;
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
