#pragma once

#include "host/geometry/proximity/distance.h"
#include "platform/parallel.h"

namespace kessaline {

/// A feature that a search has found; `from` lies on the shape that was searched around.
struct Neighbor : Separation {
    int64_t id = -1;
    int classIndex = -1;
};

struct NeighborQuery {
    static constexpr size_t c_all = std::numeric_limits<size_t>::max();

    size_t count = 1;
    /// A feature at just this distance is found.
    double radius = c_infinity;
    /// The feature that is searched around is not its own neighbour, in any of the classes that stand for its table.
    int64_t ownId = -1;
    std::span<const int> ownClasses;
    /// Whether a feature that meets the searched shape may be found at any point they share, where it is otherwise
    /// found at the first points where their edges meet: for searches that ask only how far features are.
    bool anyPointShared = false;
};

/// Finds the nearest features by their true distance, as distance.h defines it. Once all features have been added,
/// any number of threads may search.
class KNN_index_base {
public:
    virtual ~KNN_index_base() = default;

    /// A shape that is empty, or not on the earth, is never found.
    virtual void add_feature(int64_t id, int classIndex, Geometry shape) = 0;
    virtual void finish_adding_features(const Poll& poll = {}) = 0;
    virtual size_t FeatureCount() const = 0;

    /// In ascending order of distance; among equals, the feature that was added first comes first.
    virtual std::vector<Neighbor> search_neighbourhood(const Geometry& shape, const NeighborQuery& query) const = 0;
};

/// Indexes that measure as `Ruler::Planar` and `Ruler::Geodesic` do.
std::unique_ptr<KNN_index_base> KNN_index_planar();
std::unique_ptr<KNN_index_base> KNN_index_geodesic(const SpatialReference& reference);

}  // namespace kessaline
