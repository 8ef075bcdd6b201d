/*
 * Finds the features that stand in a given spatial relation to others. The constructor reads the
 * others once into an index, which each feature is then searched against; everything is projected
 * to the query's reference first. `SelectRelated` decides which of the two sides is indexed and
 * which is streamed, after `ThatMayHold` has cut down the others where stored boxes allow it.
 */
#include "host/framework/select_by_location.h"

#include "host/geometry/usable_positions.h"

namespace kessaline {

SelectByLocation::SelectByLocation(Execution& run, const RelationQuery& query, const FeatureSource& others,
                                   const std::function<void(const Row&)>& keep)
    : m_run(run), m_reference(query.reference), m_index(RelationIndex::For(query)) {
    // Without `keep` nobody looks at the rest of a row, so only the shapes are asked for.
    for (Row& row : run.ReadAhead((keep ? others : others.OnlyShapes()).ProjectedTo(m_reference))) {
        RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, others.text); });
        // Must run before the shape is moved into the index below.
        if (keep)
            keep(row);
        // Goes in step with `Add`, so that the position of a shape in the index is also the place
        // of its id here; `SelectRelated` relies on it.
        m_ids.push_back(row.oid);
        m_index->Add(std::move(row.shape));
    }
    m_index->Finish(run.Poller());
}

IdSet SelectByLocation::SelectFeaturesFromLayer(const FeatureSource& features) const {
    std::vector<ObjectId> selected;
    // A single match settles the question, so the search is told that any one will do.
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
    // Of the others, only those that the boxes leave are held or streamed.
    const FeatureSource mayHold = ThatMayHold(query, features, others);
    // The sides can change places only if the relation has a converse, and it pays only if the
    // features are fewer. With 10 features and a million others, the 10 are indexed and the others
    // streamed past them.
    if (!converse || !features.HoldsLessThan(mayHold))
        return SelectByLocation(run, query, mayHold).SelectFeaturesFromLayer(features);
    RelationQuery exchanged = query;
    exchanged.relation = *converse;
    const SelectByLocation search(run, exchanged, features);
    // One flag for each indexed feature: many others may meet the same feature, yet its id is
    // selected once.
    std::vector<bool> isRelated(search.m_ids.size());
    // The visit needs only the matches, so the work done for each row yields a mere placeholder.
    search.ForEachFeature(
        mayHold.OnlyShapes(), [](Row&, std::span<const RelatedShape>) { return 0; },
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

FeatureSource SelectByLocation::ThatMayHold(const RelationQuery& query, const FeatureSource& features,
                                            const FeatureSource& others) {
    // So many boxes are looked up one by one in the others' index more quickly than the others are read.
    constexpr int64_t c_mostFeatures = 256;
    using enum SpatialRelation;
    const SpatialRelation relation = query.relation;
    // In these relations the feature lies inside the other shape or equals it, so the other's box
    // must take in the feature's. For the rest that does not follow, and nothing may be left out.
    if (relation != Within && relation != CompletelyWithin && relation != WithinClementini &&
        relation != AreIdenticalTo)
        return others;
    const auto storedInQueryReference = [&](const FeatureSource& source) {
        return source.GetSpatialReference() == query.reference &&
               source.filter.outputReference.value_or(query.reference) == query.reference;
    };
    // Stored boxes are compared as raw numbers, which means something only if both sides are
    // stored in the query's reference and neither is given out in another.
    if (!storedInQueryReference(features) || !storedInQueryReference(others))
        return others;
    const std::optional<std::vector<WKSEnvelope>> boxes =
        features.table->StoredInnerBoxes(features.filter, c_mostFeatures);
    // A shape within another, within the tolerance, has a box that lies so within the other's.
    const double overhang = 2 * std::max(query.reference.XYTolerance(), query.distance);
    const std::optional<IdSet> ids = boxes ? others.table->IdsWhoseBoxesMayHold(*boxes, overhang) : std::nullopt;
    if (!ids)
        return others;
    // Works on a copy, so the caller's source keeps its filter; the ids are added to the
    // conditions already there.
    FeatureSource narrowed = others;
    narrowed.filter.And(*ids);
    return narrowed;
}

void SelectByLocation::ForEachFeature(const FeatureSource& features, const Visit& visit) const {
    m_run.Transform(
        features.ProjectedTo(m_reference), [&](const Row& feature) { return SearchFor(feature, features); }, visit);
}

std::vector<RelatedShape> SelectByLocation::SearchFor(const Row& feature, const FeatureSource& features,
                                                      bool anyOne) const {
    // Both sides pass this check, the others in the constructor and the features here, so that a
    // failure names the feature and its source before the index sees the shape.
    RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, features.text); });
    return m_index->Search(feature.shape, anyOne);
}

}  // namespace kessaline
