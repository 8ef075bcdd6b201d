#include "tools/proximity/spatial_join_engine.h"

#include "host/data/row_fitter.h"
#include "host/data/row_packing.h"

namespace kessaline {

Fields SpatialJoinRequest::OutputFields() const {
    Fields fields{{.name = "Join_Count"}};
    if (!distanceField.empty())
        fields.push_back({.name = distanceField, .type = FieldType::Double});
    fields.push_back({.name = "TARGET_FID"});
    if (!oneToOne)
        fields.push_back({.name = "JOIN_FID"});
    std::ranges::copy(mapping.OutputFields(), std::back_inserter(fields));
    return fields;
}

SpatialJoin::SpatialJoin(Execution& run, const SpatialJoinRequest& request, FeatureOutput& output)
    : m_run(run), m_request(request), m_output(output) {
    int extra = request.OutputFields().Count() - static_cast<int>(request.mapping.maps.size());
    for (const FieldMap& map : request.mapping.maps) {
        using enum StatisticType;
        Column column{output.ExtraPosition(extra++), FieldMerger(map),
                      map.rule == First || map.rule == Last || map.rule == None};
        for (const FieldMapInput& source : map.inputs)
            (source.input == 0 ? column.ofTarget : column.ofJoin).push_back(source);
        if (column.position >= 0)
            m_columns.push_back(std::move(column));
    }
}

void SpatialJoin::Run(const RelationQuery& query) {
    std::vector<int> targetFields, joinFields;
    for (const Column& column : m_columns) {
        std::ranges::transform(column.ofTarget, std::back_inserter(targetFields), &FieldMapInput::field);
        std::ranges::transform(column.ofJoin, std::back_inserter(joinFields), &FieldMapInput::field);
    }
    const SelectByLocation search(m_run, query, m_request.join.Only(joinFields, true),
                                  [this](const Row& row) { KeepJoinRow(row); });
    FeatureSource targets = m_request.target.Only(targetFields, true);
    // An extent limits the search, not which targets are kept.
    if (m_request.keepAll && targets.filter.extent) {
        m_searched = targets.table->SelectIds(targets.ProjectedTo(query.reference).filter);
        targets = targets.Everywhere();
    }
    search.ForEachFeature(
        targets, [&](Row& target, std::span<const RelatedShape> related) { return Rows(target, related, search); },
        [&](Row&, std::span<const RelatedShape>, std::vector<FeatureOutput::PreparedRow>& rows) {
            for (FeatureOutput::PreparedRow& row : rows)
                m_output.InsertRow(std::move(row));
        });
}

void SpatialJoin::KeepJoinRow(const Row& row) {
    m_joinOffsets.push_back(m_joinValues.size());
    Packer packer(m_joinValues);
    for (const Column& column : m_columns) {
        for (const FieldMapInput& source : column.ofJoin)
            packer.PutValue(source.ValueIn(row));
    }
}

std::span<const RelatedShape> SpatialJoin::Kept(const Row& target, std::span<const RelatedShape> related) const {
    return m_searched && !m_searched->Contains(target.oid) ? std::span<const RelatedShape>() : related;
}

std::vector<FeatureOutput::PreparedRow> SpatialJoin::Rows(Row& target, std::span<const RelatedShape> related,
                                                          const SelectByLocation& search) const {
    related = Kept(target, related);
    std::vector<FeatureOutput::PreparedRow> rows;
    const auto add = [&](Row row, bool isLast) {
        // The last takes the target's own.
        row.shape = isLast ? std::move(target.shape) : target.shape;
        rows.push_back(m_output.Prepare(std::move(row)));
    };
    if (!related.empty() && !m_request.oneToOne) {
        for (size_t i = 0; i < related.size(); ++i)
            add(Filled(target, related.subspan(i, 1), search.IdOf(related[i])), i + 1 == related.size());
    } else if (!related.empty() || m_request.keepAll) {
        add(Filled(target, related, -1), true);
    }
    return rows;
}

Row SpatialJoin::Filled(const Row& target, std::span<const RelatedShape> related, ObjectId joinId) const {
    Row row = m_output.NewRow();
    int extra = 0;
    const auto setNext = [&](Variant value) { m_output.SetIn(row, m_output.ExtraPosition(extra++), std::move(value)); };
    setNext(related.size());
    if (!m_request.distanceField.empty())
        setNext(related.empty() ? -1.0 : related.front().distance);
    setNext(target.oid);
    if (!m_request.oneToOne)
        setNext(joinId);
    std::vector<Variant> merged = MergedValues(target, related);
    for (size_t column = 0; column < m_columns.size(); ++column)
        m_output.SetOrDefaultIn(row, m_columns[column].position, std::move(merged[column]));
    return row;
}

std::vector<Variant> SpatialJoin::MergedValues(const Row& target, std::span<const RelatedShape> related) const {
    // A column that takes at most one value by a rule that keeps one has that value as it is; only the others merge.
    // Left empty, so that no target pays for it, until a column needs a merger.
    std::vector<std::optional<FieldMerger>> mergers;
    const auto mergerOf = [&mergers](size_t column) {
        return mergers.empty() || !mergers[column] ? nullptr : &*mergers[column];
    };
    std::vector<Variant> kept(m_columns.size());
    for (size_t column = 0; column < m_columns.size(); ++column) {
        const Column& own = m_columns[column];
        if (own.keepsOne && own.ofTarget.size() + own.ofJoin.size() * related.size() <= 1) {
            if (!own.ofTarget.empty())
                kept[column] = own.ofTarget.front().ValueIn(target);
            continue;
        }
        if (mergers.empty())
            mergers.resize(m_columns.size());
        FieldMerger& merger = mergers[column].emplace(own.merger);
        for (const FieldMapInput& source : own.ofTarget)
            merger.Add(source.ValueIn(target));
    }
    Variant value;
    for (const RelatedShape& other : related) {
        Unpacker values(m_joinValues.data() + m_joinOffsets[other.position]);
        for (size_t column = 0; column < m_columns.size(); ++column) {
            for (size_t i = 0; i < m_columns[column].ofJoin.size(); ++i) {
                FieldMerger* merger = mergerOf(column);
                if (!merger) {
                    values.TakeValue(kept[column]);
                    continue;
                }
                values.TakeValue(value);
                merger->Add(value);
            }
        }
    }
    for (size_t column = 0; column < m_columns.size(); ++column) {
        const Field& field = m_output.Schema().fields[m_columns[column].position];
        Variant& result = kept[column];
        if (const FieldMerger* merger = mergerOf(column))
            result = merger->Result();
        if (!result.IsNull() && !field.Convert(result)) {
            throw Error(Format("The field {} cannot hold the value for the target feature {}: {}. Give it another type "
                               "or length in the field mapping.",
                               field.name, target.oid, DescribeMisfit(field, result)),
                        E_INVALIDARG);
        }
    }
    return kept;
}

}  // namespace kessaline
