/*
 * Gathers the rows kept from an overlay input into numbered groups of equal field values, and
 * supplies the fields, spatial reference and unit factors for a table over such groups. All
 * grouping happens in the constructor, so the base must have read its inputs before then; later
 * lookups only index the vectors filled here. The other functions stand apart from the groups and
 * keep no state.
 */
#include "engines/overlay/summary_table.h"

#include <unordered_map>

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
    // Rows are told apart by a hash of copies of their values laid side by side, as the rows' own values each lie
    // apart; then only the first row of each group is sorted, since groups are mostly far fewer than rows.
    std::vector<Variant> keys(rows.size() * m_fieldCount);
    const auto keyOf = [&](size_t position) { return std::span(keys).subspan(position * m_fieldCount, m_fieldCount); };
    std::vector<size_t> hashes(rows.size());
    // Each call writes only its own stretch of `keys` and its own hash, so the calls need no lock.
    ParallelFor(rows.size(), [&](size_t position) {
        for (size_t field = 0; field < m_fieldCount; ++field)
            keys[position * m_fieldCount + field] = rows[position].row[fields[field]];
        hashes[position] = VariantHash{}(keyOf(position));
    });
    const auto compare = [&](size_t a, size_t b) {
        const auto first = keyOf(a), second = keyOf(b);
        for (size_t field = 0; field < m_fieldCount; ++field) {
            if (const int order = Compare(first[field], second[field]); order != 0)
                return order;
        }
        return 0;
    };

    std::vector<uint32_t> firstRows;
    // Different values can share a hash, so each hash keeps a list of groups and the values
    // themselves decide.
    std::unordered_map<size_t, std::vector<uint32_t>> groupsByHash;
    for (uint32_t position = 0; position < rows.size(); ++position) {
        std::vector<uint32_t>& candidates = groupsByHash[hashes[position]];
        const auto same =
            std::ranges::find_if(candidates, [&](uint32_t group) { return compare(firstRows[group], position) == 0; });
        // These numbers are provisional, in order of first appearance: rows b, a, b get 0, 1, 0.
        m_groups[position] = same != candidates.end() ? *same : static_cast<uint32_t>(firstRows.size());
        if (same == candidates.end()) {
            candidates.push_back(m_groups[position]);
            firstRows.push_back(position);
        }
    }

    // Groups are numbered in the order of their values.
    const std::vector<uint32_t> order = SortedPositions(
        firstRows.size(), [&](uint32_t a, uint32_t b) { return compare(firstRows[a], firstRows[b]) < 0; });
    // Turns provisional numbers into final ones. For rows b, a, b the order is {1, 0}, so
    // `numberOf` is {1, 0} and the rows end up in groups 1, 0, 1.
    std::vector<uint32_t> numberOf(order.size());
    for (uint32_t number = 0; number < order.size(); ++number) {
        numberOf[order[number]] = number;
        // Values are appended group by group in final order, which is the layout that `ValueOf`
        // indexes.
        for (const Variant& value : keyOf(firstRows[order[number]]))
            m_values.push_back(value);
    }
    m_totals.assign(order.size(), 0);
    for (size_t position = 0; position < rows.size(); ++position) {
        m_groups[position] = numberOf[m_groups[position]];
        m_totals[m_groups[position]] += rows[position].measure;
    }
}

Field SummaryField(const TableSource& source, int field) {
    Field copy = CopyOfField(source.GetFields()[field]);
    copy.name = source.fieldInfo.Of(copy.name).newName;
    // The column accepts nulls even where the input field does not.
    copy.nullable = true;
    return copy;
}

SpatialReference WorkingReference(const Execution& run, std::span<const InputObject> inputs, StringView path) {
    // Only the spatial reference of the plan is used, so it is made without attributes.
    const OutputSpec spec{.like = SourcesOf(inputs), .attributes = AttributeMode::None};
    return PlanOutput(spec, path, true, run.GetEnvironment()).schema.geometry.spatialReference;
}

double UnitFactor(Execution& run, const SpatialReference& reference, LinearUnit unit) {
    if (reference.TakesAsDegrees(unit))
        WarnOfDegrees(run, UnitName(unit));
    // With a reference in metres, a kilometre is 1000 units, so the factor is 0.001 and 2500
    // becomes 2.5.
    return 1 / reference.ToUnits(LinearDistance{1, unit});
}

double UnitFactor(Execution& run, const SpatialReference& reference, ArealUnit unit) {
    if (reference.TakesAsDegrees(unit))
        WarnOfDegrees(run, UnitName(unit));
    return 1 / reference.ToUnits(ArealMeasure{1, unit});
}

}  // namespace kessaline
