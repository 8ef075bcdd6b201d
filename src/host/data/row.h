#pragma once

#include "host/geometry/geometry.h"
#include "platform/variant.h"

namespace kessaline {

using ObjectId = int64_t;

/// One row of a table: a value for each field of the schema, by position. The id field's value repeats `oid`; the
/// shape field's value is null, for the shape has its own member.
struct Row {
    ObjectId oid = -1;
    std::vector<Variant> values;
    Geometry shape;

    const Variant& operator[](int field) const { return values[field]; }
    Variant& operator[](int field) { return values[field]; }
};

/// About how many bytes of memory a row takes up.
size_t MemoryOf(const Row& row);

/// A row that is read for its shape.
using Feature = Row;

/// A set of object ids, in ascending order.
class IdSet {
public:
    IdSet() = default;
    /// In any order, repeats allowed.
    explicit IdSet(std::vector<ObjectId> ids);

    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    auto begin() const { return m_ids.begin(); }
    auto end() const { return m_ids.end(); }

    bool Contains(ObjectId id) const;
    IdSet Union(const IdSet& other) const;
    IdSet Intersection(const IdSet& other) const;
    IdSet Difference(const IdSet& other) const;

    bool operator==(const IdSet&) const = default;

private:
    std::vector<ObjectId> m_ids;
};

}  // namespace kessaline
