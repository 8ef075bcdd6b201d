#include "host/framework/select_by_location.h"

#include "host/geometry/usable_positions.h"

namespace kessaline {

SelectByLocation::SelectByLocation(Execution& run, const RelationQuery& query, const FeatureSource& others,
                                   const std::function<void(const Row&)>& keep)
    : m_run(run), m_reference(query.reference), m_index(RelationIndex::For(query)) {
    for (Row& row : run.ReadAhead((keep ? others : others.OnlyShapes()).ProjectedTo(m_reference))) {
        RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, others.text); });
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
        [&](const Row& feature) { return !SearchFor(feature, features, true).empty(); },
        [&](const Row& feature, bool isRelated) {
            if (isRelated)
                selected.push_back(feature.oid);
        });
    return IdSet(std::move(selected));
}

IdSet SelectByLocation::SelectRelated(Execution& run, const RelationQuery& query, const FeatureSource& features,
                                      const FeatureSource& others) {
    const std::optional<SpatialRelation> converse = Converse(query.relation);
    if (!converse || !features.HoldsLessThan(others))
        return SelectByLocation(run, query, others).SelectFeaturesFromLayer(features);
    RelationQuery exchanged = query;
    exchanged.relation = *converse;
    const SelectByLocation search(run, exchanged, features);
    std::vector<bool> isRelated(search.m_ids.size());
    search.ForEachFeature(
        others.OnlyShapes(), [](Row&, std::span<const RelatedShape>) { return 0; },
        [&](Row&, std::span<const RelatedShape> related, int) {
            for (const RelatedShape& feature : related)
                isRelated[feature.position] = true;
        });
    std::vector<ObjectId> selected;
    for (size_t i = 0; i < isRelated.size(); ++i) {
        if (isRelated[i])
            selected.push_back(search.m_ids[i]);
    }
    return IdSet(std::move(selected));
}

void SelectByLocation::ForEachFeature(const FeatureSource& features, const Visit& visit) const {
    m_run.Transform(
        features.ProjectedTo(m_reference), [&](const Row& feature) { return SearchFor(feature, features); }, visit);
}

std::vector<RelatedShape> SelectByLocation::SearchFor(const Row& feature, const FeatureSource& features,
                                                      bool anyOne) const {
    RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, features.text); });
    return m_index->Search(feature.shape, anyOne);
}

}  // namespace kessaline
