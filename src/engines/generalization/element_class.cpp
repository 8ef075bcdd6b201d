/*
 * Stores flags and attributes in columns: one word of flags per element and, for each declared
 * attribute, one value per element, both indexed by element id. Resize alone changes the number of
 * elements, and AddElement and RemoveAll go through it, so the flags and the columns keep equal
 * lengths. A handle is the position of its column and stays good because columns are only
 * appended.
 */
#include "engines/generalization/element_class.h"

#include <cassert>

namespace kessaline {

ElementId ElementClass::AddElement() {
    Resize(Size() + 1);
    return static_cast<ElementId>(Size() - 1);
}

void ElementClass::Resize(size_t count) {
    m_flags.resize(count, 0);
    // New places get the variant's first alternative, monostate, which is what reads as null.
    for (Column& column : m_columns)
        column.values.resize(count);
}

void ElementClass::RemoveAll() {
    Resize(0);
}

ElementClass::Handle ElementClass::AddAttribute(AttributeType type, String name) {
    m_columns.push_back({type, std::move(name), std::vector<AttributeValue>(Size())});
    return static_cast<Handle>(m_columns.size() - 1);
}

std::optional<ElementClass::Handle> ElementClass::FindAttribute(StringView name) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name == name)
            return static_cast<Handle>(i);
    }
    return std::nullopt;
}

void ElementClass::ClearFlag(uint32_t mask) {
    for (uint32_t& flags : m_flags)
        flags &= ~mask;
}

bool ElementClass::IsAttributeNull(ElementId id, Handle handle) const {
    return std::holds_alternative<std::monostate>(m_columns[handle].values[id]);
}

void ElementClass::ClearAttribute(ElementId id, Handle handle) {
    m_columns[handle].values[id] = std::monostate{};
}

void ElementClass::ClearAttribute(Handle handle) {
    for (AttributeValue& value : m_columns[handle].values)
        value = std::monostate{};
}

std::span<const ElementId> ElementClass::GetRelation(ElementId id, Handle handle) const {
    assert(m_columns[handle].type == AttributeType::IdList);
    // A null attribute holds monostate and gives an empty span. Otherwise the span views the
    // stored list, so it must not be used after this attribute is set or cleared.
    if (const auto* ids = std::get_if<IdList>(&m_columns[handle].values[id]))
        return *ids;
    return {};
}

template <class T>
std::optional<T> ElementClass::Get(ElementId id, Handle handle) const {
    if (const auto* value = std::get_if<T>(&m_columns[handle].values[id]))
        return *value;
    return std::nullopt;
}

template std::optional<int64_t> ElementClass::Get(ElementId, Handle) const;
template std::optional<double> ElementClass::Get(ElementId, Handle) const;
template std::optional<WKSPoint> ElementClass::Get(ElementId, Handle) const;

void ElementClass::Put(ElementId id, Handle handle, AttributeValue value) {
    m_columns[handle].values[id] = std::move(value);
}

}  // namespace kessaline
