#include "engines/overlay/summary_table.h"

#include "platform/parallel.h"

namespace kessaline {
namespace {

void WarnOfDegrees(Execution& run, StringView unit) {
    run.Warn(Format("The coordinates are in degrees, so the values in {} are true only at the equator. For true "
                    "measures give a projected outputCoordinateSystem.",
                    unit));
}

}  // namespace

FeatureGroups::FeatureGroups(const OverlayBase& base, int input, std::span<const int> fields)
    : m_base(base), m_fieldCount(fields.size()), m_groups(base.FeatureCount(input)) {
    const auto& rows = base.RowsOf(input);
    // The sort compares copies of the values laid side by side, not the rows, whose values each lie apart.
    std::vector<Variant> keys(rows.size() * m_fieldCount);
    ParallelFor(rows.size(), [&](size_t position) {
        for (size_t field = 0; field < m_fieldCount; ++field)
            keys[position * m_fieldCount + field] = rows[position].row[fields[field]];
    });
    const auto keyOf = [&](size_t position) { return std::span(keys).subspan(position * m_fieldCount, m_fieldCount); };
    const auto comesBefore = [&](size_t a, size_t b) {
        const auto first = keyOf(a), second = keyOf(b);
        for (size_t field = 0; field < m_fieldCount; ++field) {
            if (const int order = Compare(first[field], second[field]); order != 0)
                return order < 0;
        }
        return false;
    };
    const std::vector<uint32_t> order = SortedPositions(rows.size(), comesBefore);

    for (size_t i = 0; i < order.size(); ++i) {
        if (i == 0 || comesBefore(order[i - 1], order[i])) {
            m_totals.push_back(0);
            for (const Variant& value : keyOf(order[i]))
                m_values.push_back(value);
        }
        m_totals.back() += rows[order[i]].measure;
        m_groups[order[i]] = m_totals.size() - 1;
    }
}

Field SummaryField(const TableSource& source, int field) {
    Field copy = CopyOfField(source.GetFields()[field]);
    copy.name = source.fieldInfo.Of(copy.name).newName;
    copy.nullable = true;
    return copy;
}

SpatialReference WorkingReference(const Execution& run, std::span<const InputObject> inputs, StringView path) {
    const OutputSpec spec{.like = SourcesOf(inputs), .attributes = AttributeMode::None};
    return PlanOutput(spec, path, true, run.GetEnvironment()).schema.geometry.spatialReference;
}

double UnitFactor(Execution& run, const SpatialReference& reference, LinearUnit unit) {
    if (reference.IsGeographic() && unit != LinearUnit::Unknown && unit != LinearUnit::DecimalDegrees)
        WarnOfDegrees(run, UnitName(unit));
    return 1 / reference.ToUnits(LinearDistance{1, unit});
}

double UnitFactor(Execution& run, const SpatialReference& reference, ArealUnit unit) {
    if (reference.IsGeographic() && unit != ArealUnit::Unknown)
        WarnOfDegrees(run, UnitName(unit));
    return 1 / reference.ToUnits(ArealMeasure{1, unit});
}

}  // namespace kessaline
