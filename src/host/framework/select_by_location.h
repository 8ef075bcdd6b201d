#pragma once

#include "host/framework/execution.h"
#include "host/geometry/relations/relation_index.h"

namespace kessaline {

/// The relation search of a run: the features of one input are indexed, and those of another stream past them on all
/// threads. Both are read in the query's reference.
class SelectByLocation {
public:
    /// Reads `others`, and shows each of their rows to `keep` if that is given.
    SelectByLocation(Execution& run, const RelationQuery& query, const FeatureSource& others,
                     const std::function<void(const Row&)>& keep = {});

    /// The features that stand in the relation to any of the others.
    IdSet SelectFeaturesFromLayer(const FeatureSource& features) const;

    using Visit = std::function<void(Row& feature, std::span<const RelatedShape> related)>;
    /// Visits every feature in order, on the calling thread, with the others to which it stands in the relation.
    void ForEachFeature(const FeatureSource& features, const Visit& visit) const;
    ObjectId IdOf(const RelatedShape& other) const { return m_ids[other.position]; }

private:
    Execution& m_run;
    SpatialReference m_reference;
    std::unique_ptr<RelationIndex> m_index;
    std::vector<ObjectId> m_ids;
};

}  // namespace kessaline
