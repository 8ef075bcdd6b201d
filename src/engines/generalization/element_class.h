#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// An element of the geometry cache or of a class: its position in its kind or class, from 0.
using ElementId = int32_t;
using IdList = std::vector<ElementId>;

/// Flags and attributes of a set of elements: of one kind of the geometry cache, or a class of its own (the lines
/// that a simplification builds, groups of polygons).
///
/// Guarantees:
/// - Flags are 32 free bits per element, clear on a new element; every mask may be set and tested at once.
/// - An attribute is null until it is set, on every element, old or new, and again after it is cleared.
/// - An attribute holds one type, that of its declaration: reading another type is a programming error.
class ElementClass {
public:
    enum class AttributeType { Long, Double, Point, IdList };
    using Handle = int;

    explicit ElementClass(String name = {}) : m_name(std::move(name)) {}

    const String& Name() const { return m_name; }
    size_t Size() const { return m_flags.size(); }
    /// A new element, without flags or attributes.
    ElementId AddElement();
    /// Grows to `count` elements; the cache keeps its kinds' classes in step with their elements.
    void Resize(size_t count);
    /// Drops every element; declarations stay.
    void RemoveAll();

    Handle AddAttribute(AttributeType type, String name);
    std::optional<Handle> FindAttribute(StringView name) const;

    bool GetFlag(ElementId id, uint32_t mask) const { return (m_flags[id] & mask) != 0; }
    uint32_t Flags(ElementId id) const { return m_flags[id]; }
    void SetFlag(ElementId id, uint32_t mask, bool on = true) {
        m_flags[id] = on ? m_flags[id] | mask : m_flags[id] & ~mask;
    }
    void SetFlagForList(std::span<const ElementId> ids, uint32_t mask, bool on = true) {
        for (const ElementId id : ids)
            SetFlag(id, mask, on);
    }
    /// Clears `mask` on every element.
    void ClearFlag(uint32_t mask);

    bool IsAttributeNull(ElementId id, Handle handle) const;
    void ClearAttribute(ElementId id, Handle handle);
    /// On every element.
    void ClearAttribute(Handle handle);

    std::optional<int64_t> GetLong(ElementId id, Handle handle) const { return Get<int64_t>(id, handle); }
    void SetLong(ElementId id, Handle handle, int64_t value) { Put(id, handle, value); }
    std::optional<double> GetDouble(ElementId id, Handle handle) const { return Get<double>(id, handle); }
    void SetDouble(ElementId id, Handle handle, double value) { Put(id, handle, value); }
    std::optional<WKSPoint> GetPoint(ElementId id, Handle handle) const { return Get<WKSPoint>(id, handle); }
    void SetPoint(ElementId id, Handle handle, WKSPoint value) { Put(id, handle, value); }
    /// An id list attribute, such as the vertices of a line; empty when it is null.
    std::span<const ElementId> GetRelation(ElementId id, Handle handle) const;
    void SetRelation(ElementId id, Handle handle, IdList ids) { Put(id, handle, std::move(ids)); }

private:
    using AttributeValue = std::variant<std::monostate, int64_t, double, WKSPoint, IdList>;
    struct Column {
        AttributeType type;
        String name;
        std::vector<AttributeValue> values;
    };

    template <class T>
    std::optional<T> Get(ElementId id, Handle handle) const;
    void Put(ElementId id, Handle handle, AttributeValue value);

    String m_name;
    std::vector<uint32_t> m_flags;
    std::vector<Column> m_columns;
};

}  // namespace kessaline
