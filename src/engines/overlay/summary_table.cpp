#include "engines/overlay/summary_table.h"

#include "host/data/table_sort.h"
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
    const std::vector<SortKey> keys = AscendingKeys(fields);
    const auto comesBefore = [&](size_t a, size_t b) { return CompareRows(rows[a].row, rows[b].row, keys) < 0; };
    const std::vector<uint32_t> order = SortedPositions(rows.size(), comesBefore);

    for (size_t i = 0; i < order.size(); ++i) {
        const auto& [row, measure] = rows[order[i]];
        if (i == 0 || comesBefore(order[i - 1], order[i])) {
            m_totals.push_back(0);
            for (int field : fields)
                m_values.push_back(row[field]);
        }
        m_totals.back() += measure;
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
