/*
 * Estimates the memory that a row takes, and does the arithmetic of id sets. The constructor from
 * a list of ids sorts them and drops repeats, and the binary search and the merges rely on that
 * order.
 */
#include "host/data/row.h"

#include <algorithm>

namespace kessaline {

size_t MemoryOf(const Row& row) {
    return MemoryOfValues(row) + MemoryOfShape(row);
}

size_t MemoryOfShape(const Row& row) {
    return row.shape.XY().size_bytes() + row.shape.Z().size_bytes() + row.shape.M().size_bytes();
}

// Counts what the values use, not spare capacity. Only texts and bytes add to the size of their
// `Variant`.
size_t MemoryOfValues(const Row& row) {
    constexpr size_t c_allocationOverhead = 16;
    size_t bytes = sizeof(Row) + 3 * c_allocationOverhead + row.values.size() * sizeof(Variant);
    for (const Variant& value : row.values) {
        if (value.IsText())
            bytes += value.Text().size() + c_allocationOverhead;
        else if (value.GetKind() == Variant::Kind::Bytes)
            bytes += value.Bytes().size() + c_allocationOverhead;
    }
    return bytes;
}

// Ids that come sorted, as from the set operations below, are spared the sort. {5, 2, 5} becomes
// {2, 5}.
IdSet::IdSet(std::vector<ObjectId> ids) {
    if (!std::ranges::is_sorted(ids))
        std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    m_ids = std::make_shared<const std::vector<ObjectId>>(std::move(ids));
}

bool IdSet::Contains(ObjectId id) const {
    return std::ranges::binary_search(Ids(), id);
}

IdSet IdSet::Union(const IdSet& other) const {
    std::vector<ObjectId> result;
    std::ranges::set_union(Ids(), other.Ids(), std::back_inserter(result));
    return IdSet(std::move(result));
}

IdSet IdSet::Intersection(const IdSet& other) const {
    std::vector<ObjectId> result;
    std::ranges::set_intersection(Ids(), other.Ids(), std::back_inserter(result));
    return IdSet(std::move(result));
}

IdSet IdSet::Difference(const IdSet& other) const {
    std::vector<ObjectId> result;
    std::ranges::set_difference(Ids(), other.Ids(), std::back_inserter(result));
    return IdSet(std::move(result));
}

}  // namespace kessaline
