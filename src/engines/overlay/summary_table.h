#pragma once

#include "engines/overlay/overlay_base.h"

/// What the engines share that sum up an overlay in a table, with a row for each pair of groups of features.
namespace kessaline {

/// The features that an engine has read from one input, grouped by equal values in some fields. Groups are numbered
/// in the order of those values.
class FeatureGroups {
public:
    /// The rows of the input must have been kept, with these fields.
    FeatureGroups(const OverlayBase& base, int input, std::span<const int> fields);

    uint32_t GroupOf(const Source& feature) const { return m_groups[m_base.PositionOf(feature)]; }
    /// The group's value in the field at a position of the list.
    const Variant& ValueOf(uint32_t group, size_t field) const { return m_values[group * m_fieldCount + field]; }
    /// The area, length or number of points of all its features.
    double TotalOf(uint32_t group) const { return m_totals[group]; }

private:
    const OverlayBase& m_base;
    size_t m_fieldCount;
    std::vector<uint32_t> m_groups;
    std::vector<Variant> m_values;
    std::vector<double> m_totals;
};

/// An output field for the values of an input's field, under the name that its layer shows.
Field SummaryField(const TableSource& source, int field);

/// The reference that the inputs of a table at `path` are overlaid and measured in.
SpatialReference WorkingReference(const Execution& run, std::span<const InputObject> inputs, StringView path);

/// These turn a length or an area in `reference` into the unit; the unknown unit leaves it as it is. They warn when
/// that cannot be exact, because the coordinates are angles.
double UnitFactor(Execution& run, const SpatialReference& reference, LinearUnit unit);
double UnitFactor(Execution& run, const SpatialReference& reference, ArealUnit unit);

}  // namespace kessaline
