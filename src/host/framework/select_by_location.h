#pragma once

#include "host/framework/execution.h"
#include "host/geometry/relations/relation_index.h"

namespace kessaline {

/// The relation search of a run: the features of one input are indexed, and those of another stream past them on all
/// threads. Both are read in the query's reference.
class SelectByLocation {
public:
    /// Reads `others`, and shows each of their rows to `keep` if that is given. They are read ahead: `keep` must leave
    /// their table alone.
    SelectByLocation(Execution& run, const RelationQuery& query, const FeatureSource& others,
                     const std::function<void(const Row&)>& keep = {});

    /// The features that stand in the relation to any of the others.
    IdSet SelectFeaturesFromLayer(const FeatureSource& features) const;
    /// The same, holding in memory the one of the two whose shapes take less (`TableSource::HoldsLessThan`) where the
    /// relation can be searched for from either side, so that many others stream past few features.
    static IdSet SelectRelated(Execution& run, const RelationQuery& query, const FeatureSource& features,
                               const FeatureSource& others);

    /// `others`, less those that cannot stand in the relation to any of `features` by their boxes alone, where the
    /// relation asks an other's box to hold a feature's, the features are few, both are stored in the query's
    /// reference, and the spatial indexes of both tell it without a shape being read. The others left out are not
    /// read, so a vertex that no computation can use goes unsaid in them, as in the shapes outside an extent.
    static FeatureSource ThatMayHold(const RelationQuery& query, const FeatureSource& features,
                                     const FeatureSource& others);

    using Visit = std::function<void(Row& feature, std::span<const RelatedShape> related)>;
    /// Visits every feature in order, on the calling thread, with the others to which it stands in the relation.
    void ForEachFeature(const FeatureSource& features, const Visit& visit) const;
    /// The same, where `prepare(feature, related)` first does on any thread what it can, and `visit` is also given
    /// what it returned. `prepare` may take from the feature what `visit` does not need, so that its memory is let go
    /// of there. The features are read ahead: `visit` must leave their table alone.
    template <class Prepare, class VisitPrepared>
    void ForEachFeature(const FeatureSource& features, Prepare&& prepare, VisitPrepared&& visit) const {
        using Prepared = std::invoke_result_t<Prepare&, Row&, std::span<const RelatedShape>>;
        m_run.TransformReadingAhead(
            features.ProjectedTo(m_reference),
            [&](Row& feature) {
                std::vector<RelatedShape> related = SearchFor(feature, features);
                Prepared prepared = prepare(feature, std::span<const RelatedShape>(related));
                return std::pair(std::move(related), std::move(prepared));
            },
            [&](Row& feature, std::pair<std::vector<RelatedShape>, Prepared>& result) {
                visit(feature, std::span<const RelatedShape>(result.first), result.second);
            });
    }
    ObjectId IdOf(const RelatedShape& other) const { return m_ids[other.position]; }
    /// Those of the others, by their positions.
    std::span<const ObjectId> Ids() const { return m_ids; }

private:
    /// The others to which a feature of `features` stands in the relation, or the first found where `anyOne`. A
    /// feature with a vertex that no computation can use is refused, by its name, as one of the others is.
    std::vector<RelatedShape> SearchFor(const Row& feature, const FeatureSource& features, bool anyOne = false) const;

    Execution& m_run;
    SpatialReference m_reference;
    std::unique_ptr<RelationIndex> m_index;
    std::vector<ObjectId> m_ids;
};

}  // namespace kessaline
