#pragma once

#include "host/framework/execution.h"
#include "host/geometry/projection.h"
#include "host/geometry/proximity/knn_index.h"

/// What Near, Near Table and Point Distance share.
namespace kessaline {

inline const Field c_nearFid{.name = "NEAR_FID", .type = FieldType::Integer};
inline const Field c_nearDist{.name = "NEAR_DIST", .type = FieldType::Double};
inline const Field c_nearX{.name = "NEAR_X", .type = FieldType::Double};
inline const Field c_nearY{.name = "NEAR_Y", .type = FieldType::Double};
inline const Field c_nearAngle{.name = "NEAR_ANGLE", .type = FieldType::Double};
inline const Field c_nearFc{.name = "NEAR_FC", .type = FieldType::Text};

/// The parameters of Near and Near Table, which stand at different places in their lists.
struct NearParameters {
    enum Index { InFeatures, NearFeatures };

    static void DeclareInputs(ParameterListBuilder& list);
    /// "search_radius", "location" and "angle".
    static void DeclareSearch(ParameterListBuilder& list);
    static void DeclareMethod(ParameterListBuilder& list);

    static bool HasSeveralNearClasses(const ParameterValues& values) {
        return values[NearFeatures].Members().size() > 1;
    }
};

/// The near features of a run in an index, and the search for the neighbours of the input's features among them.
/// Distances are in the input's unit, but in meters where a geodesic search meets geographic data.
class NearSearch {
public:
    struct Options {
        size_t count = 1;
        /// A bare number has the unit of the distances.
        std::optional<LinearDistance> radius;
        /// Whether the radius reaches further by the input's tolerance, so that rounding loses no neighbour.
        bool isTolerant = true;
        bool geodesic = false;
        /// Whether the user is told of each phase.
        bool informs = true;
    };

    /// Throws when a geodesic search is asked for and a coordinate system is not known.
    NearSearch(Execution& run, const FeatureSource& input, const Options& options);

    /// Reads the near features, whatever the processing extent. Call it once, before searching.
    void FillIndex();

    /// Searches on all threads, and calls `take` on this one for each row of `source`: the input or its whole table.
    /// Rows that `isSearched` turns down have no neighbours. A point that is not on the input's map is NaN.
    void ForEach(const FeatureSource& source, const std::function<void(Row&, std::span<Neighbor>)>& take,
                 const std::function<bool(ObjectId)>& isSearched = {}) const;

    /// As the user named it.
    const String& NameOfClass(int classIndex) const { return m_nearClasses[classIndex].text; }
    void ReportFound(int64_t count) const;

private:
    void Inform(const Message& message) const;
    FeatureSource WithinReach(const FeatureSource& near);
    /// Refuses a feature of `source` that has a vertex at no usable position, naming it.
    std::vector<Neighbor> NeighborsOf(Feature& feature, const FeatureSource& source) const;

    Execution& m_run;
    Options m_options;
    FeatureSource m_input;
    /// The envelope of the input's features, once it has been needed.
    std::optional<WKSEnvelope> m_searchArea;
    std::vector<FeatureSource> m_nearClasses;
    std::vector<int> m_ownClasses;
    /// That of the index. A geodesic search does without the input's map, on which near features may have no place.
    SpatialReference m_workingReference;
    Projector m_toWorking, m_fromWorking;
    /// From the unit of the index to that of the results.
    double m_distanceFactor = 1;
    double m_radius = c_infinity, m_tolerance = 0;
    std::unique_ptr<KNN_index_base> m_index;
};

}  // namespace kessaline
