#pragma once

#include "host/geometry/relations/spatial_relation.h"
#include "host/geometry/spatial_reference.h"
#include "platform/parallel.h"

namespace kessaline {

struct RelationQuery {
    SpatialRelation relation = SpatialRelation::Intersect;
    /// That of all shapes. It gives the tolerance, too.
    SpatialReference reference;
    /// In the reference's unit, or meters if the relation is geodesic. Where it exceeds the tolerance, it takes its
    /// place. Only the relations that have a search distance read it.
    double distance = 0;
};

struct RelatedShape {
    /// Its place among the shapes that were added.
    size_t position = 0;
    /// Known only for the closest; else -1.
    double distance = -1;
};

/// Finds the shapes to which another stands in a relation. Once all have been added, any number of threads may search.
/// An empty shape is related to nothing.
class RelationIndex {
public:
    /// Throws when a geodesic relation is asked for in a system that is not tied to the earth.
    static std::unique_ptr<RelationIndex> For(const RelationQuery& query);
    virtual ~RelationIndex() = default;

    virtual void Add(Geometry shape) = 0;
    virtual void Finish(const Poll& poll = {}) = 0;

    /// In ascending order of position. With `oneIsEnough` it stops at any one.
    virtual std::vector<RelatedShape> Search(const Geometry& shape, bool oneIsEnough = false) const = 0;
};

}  // namespace kessaline
