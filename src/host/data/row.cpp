#include "host/data/row.h"

#include <algorithm>

namespace kessaline {

size_t MemoryOf(const Row& row) {
    constexpr size_t c_allocationOverhead = 16;
    size_t bytes = sizeof(Row) + 3 * c_allocationOverhead + row.values.size() * sizeof(Variant);
    bytes += row.shape.XY().size_bytes() + row.shape.Z().size_bytes() + row.shape.M().size_bytes();
    for (const Variant& value : row.values) {
        if (value.IsText())
            bytes += value.Text().size() + c_allocationOverhead;
        else if (value.GetKind() == Variant::Kind::Bytes)
            bytes += value.Bytes().size() + c_allocationOverhead;
    }
    return bytes;
}

IdSet::IdSet(std::vector<ObjectId> ids) : m_ids(std::move(ids)) {
    if (!std::ranges::is_sorted(m_ids))
        std::ranges::sort(m_ids);
    m_ids.erase(std::ranges::unique(m_ids).begin(), m_ids.end());
}

bool IdSet::Contains(ObjectId id) const {
    return std::ranges::binary_search(m_ids, id);
}

IdSet IdSet::Union(const IdSet& other) const {
    IdSet result;
    std::ranges::set_union(m_ids, other.m_ids, std::back_inserter(result.m_ids));
    return result;
}

IdSet IdSet::Intersection(const IdSet& other) const {
    IdSet result;
    std::ranges::set_intersection(m_ids, other.m_ids, std::back_inserter(result.m_ids));
    return result;
}

IdSet IdSet::Difference(const IdSet& other) const {
    IdSet result;
    std::ranges::set_difference(m_ids, other.m_ids, std::back_inserter(result.m_ids));
    return result;
}

}  // namespace kessaline
