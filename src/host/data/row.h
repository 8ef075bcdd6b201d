#pragma once

#include <memory>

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

/// About how many bytes of memory a row takes up: its values' share and its shape's.
size_t MemoryOf(const Row& row);
size_t MemoryOfValues(const Row& row);
size_t MemoryOfShape(const Row& row);

/// A row that is read for its shape.
using Feature = Row;

/// A set of object ids, in ascending order. It never changes, so copies share their memory and cost nothing.
class IdSet {
public:
    IdSet() = default;
    /// In any order, repeats allowed.
    explicit IdSet(std::vector<ObjectId> ids);

    size_t size() const { return Ids().size(); }
    bool empty() const { return Ids().empty(); }
    auto begin() const { return Ids().begin(); }
    auto end() const { return Ids().end(); }

    bool Contains(ObjectId id) const;
    IdSet Union(const IdSet& other) const;
    IdSet Intersection(const IdSet& other) const;
    IdSet Difference(const IdSet& other) const;

    bool operator==(const IdSet& other) const { return Ids() == other.Ids(); }

private:
    const std::vector<ObjectId>& Ids() const { return m_ids ? *m_ids : c_noIds; }

    static inline const std::vector<ObjectId> c_noIds;
    std::shared_ptr<const std::vector<ObjectId>> m_ids;
};

}  // namespace kessaline
