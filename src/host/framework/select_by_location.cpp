#include "host/framework/select_by_location.h"

namespace kessaline {

SelectByLocation::SelectByLocation(Execution& run, const RelationQuery& query, const FeatureSource& others,
                                   const std::function<void(const Row&)>& keep)
    : m_run(run), m_reference(query.reference), m_index(RelationIndex::For(query)) {
    for (Row& row : run.ReadAhead((keep ? others : others.OnlyShapes()).ProjectedTo(m_reference))) {
        if (keep)
            keep(row);
        m_ids.push_back(row.oid);
        m_index->Add(std::move(row.shape));
    }
    m_index->Finish(run.Poller());
}

IdSet SelectByLocation::SelectFeaturesFromLayer(const FeatureSource& features) const {
    std::vector<ObjectId> selected;
    m_run.TransformReadingAhead(
        features.OnlyShapes().ProjectedTo(m_reference),
        [&](const Row& feature) { return !m_index->Search(feature.shape, true).empty(); },
        [&](const Row& feature, bool isRelated) {
            if (isRelated)
                selected.push_back(feature.oid);
        });
    return IdSet(std::move(selected));
}

void SelectByLocation::ForEachFeature(const FeatureSource& features, const Visit& visit) const {
    m_run.Transform(
        features.ProjectedTo(m_reference), [&](const Row& feature) { return m_index->Search(feature.shape); }, visit);
}

}  // namespace kessaline
