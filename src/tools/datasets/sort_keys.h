#pragma once

#include "host/data/table_sort.h"
#include "host/framework/execution.h"

namespace kessaline {

/// Where an order of shapes starts: at a corner of the data, or at the start of a curve that fills their extent.
enum class SpatialMethod { UpperLeft = 1, UpperRight, LowerLeft, LowerRight, Peano };

/// Reads a source with further values after each row's own, which sort it by a list of fields: a shape stands there
/// as its place in the spatial order, a text as the user's locale collates it, and null as zero or the empty text.
class FeatureSort final : public Cursor {
public:
    FeatureSort(Execution& run, const TableSource& source, std::vector<SortKey> fields, SpatialMethod method);

    bool Next(Row& row) override;
    /// The keys to sort the rows by.
    std::vector<SortKey> Keys() const;

private:
    bool IsSpatial(const SortKey& key) const { return m_fields[key.field].type == FieldType::Geometry; }
    /// Ascending numbers, of which the first counts most.
    std::pair<double, double> PlaceOf(const Geometry& shape) const;

    Fields m_fields;
    std::vector<SortKey> m_sortFields;
    SpatialMethod m_method;
    /// The square that the Peano curve fills.
    WKSEnvelope m_frame;
    std::optional<Rows> m_rows;
};

}  // namespace kessaline
