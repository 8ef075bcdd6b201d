#pragma once

#include "host/framework/execution.h"
#include "host/geometry/relations/relation_index.h"

/// The parameters of the tools that relate features by their location.
namespace kessaline {

/// Throws unless the keyword is one of `RelationKeywords(withClosest)`.
SpatialRelation ParseRelation(StringView keyword, bool withClosest);

/// The query for a relation with the search distance in the parameter at `index`. Without one, the closest shape may be
/// at any distance. Warns when the relation has no use for it, and throws when it is negative, or when a geodesic
/// relation is asked of `reference`, the system of `source`, and that is not tied to the earth.
RelationQuery ReadRelationQuery(Execution& run, SpatialRelation relation, int index, const SpatialReference& reference,
                                StringView source);

}  // namespace kessaline
