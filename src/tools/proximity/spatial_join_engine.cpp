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
        Column column{output.ExtraPosition(extra++), FieldMerger(map)};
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
    std::optional<IdSet> searched;
    if (m_request.keepAll && targets.filter.extent) {
        searched = targets.table->SelectIds(targets.ProjectedTo(query.reference).filter);
        targets = targets.Everywhere();
    }
    search.ForEachFeature(targets, [&](Row& target, std::span<const RelatedShape> related) {
        if (searched && !searched->Contains(target.oid))
            related = {};
        if (related.empty() && !m_request.keepAll)
            return;
        if (related.empty() || m_request.oneToOne)
            return WriteRow(target, std::move(target.shape), related, -1);
        for (const RelatedShape& other : related) {
            m_run.Tick();
            WriteRow(target, target.shape, {&other, 1}, search.IdOf(other));
        }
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

void SpatialJoin::WriteRow(const Row& target, Geometry shape, std::span<const RelatedShape> related, ObjectId joinId) {
    int extra = 0;
    const auto setNext = [&](Variant value) { m_output.Set(m_output.ExtraPosition(extra++), std::move(value)); };
    setNext(related.size());
    if (!m_request.distanceField.empty())
        setNext(related.empty() ? -1.0 : related.front().distance);
    setNext(target.oid);
    if (!m_request.oneToOne)
        setNext(joinId);
    TransferFields(target, related);
    WriteMergedFields(target.oid);
    m_output.Insert(std::move(shape));
}

void SpatialJoin::TransferFields(const Row& target, std::span<const RelatedShape> related) {
    for (Column& column : m_columns) {
        column.merger.Reset();
        for (const FieldMapInput& source : column.ofTarget)
            column.merger.Add(source.ValueIn(target));
    }
    Variant value;
    for (const RelatedShape& other : related) {
        Unpacker values(m_joinValues.data() + m_joinOffsets[other.position]);
        for (Column& column : m_columns) {
            for (size_t i = 0; i < column.ofJoin.size(); ++i) {
                values.TakeValue(value);
                column.merger.Add(value);
            }
        }
    }
}

void SpatialJoin::WriteMergedFields(ObjectId target) {
    for (const Column& column : m_columns) {
        const Field& field = m_output.Schema().fields[column.position];
        Variant merged = column.merger.Result();
        if (!merged.IsNull() && !field.Convert(merged)) {
            throw Error(Format("The field {} cannot hold the value for the target feature {}: {}. Give it another type "
                               "or length in the field mapping.",
                               field.name, target, DescribeMisfit(field, merged)),
                        E_INVALIDARG);
        }
        m_output.SetOrDefault(column.position, std::move(merged));
    }
}

}  // namespace kessaline
