#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// How a shape lies to another. Places that are no further apart than the tolerance are the same place. The boundary
/// of a polygon is its outline and that of a line its loose ends; points have none.
enum class SpatialRelation {
    /// These five hold when the shapes meet, or are within the search distance of each other. In space, a polygon is
    /// a flat face, a closed multipatch is a solid, and a missing Z is 0.
    Intersect = 0,
    Intersect3D = 1,
    WithinADistance = 2,
    WithinADistance3D = 3,
    WithinADistanceGeodesic = 16,

    Contains = 4,            ///< no part of the other lies outside it; the boundary counts as inside
    CompletelyContains = 5,  ///< and the other does not touch its boundary
    ContainsClementini = 6,  ///< and the other does not lie wholly on its boundary
    Within = 7,              ///< these three are the same with the shapes exchanged
    CompletelyWithin = 8,
    WithinClementini = 9,

    AreIdenticalTo = 10,         ///< they cover the same places, whatever their vertices
    BoundaryTouches = 11,        ///< they meet, but their interiors do not
    ShareALineSegmentWith = 12,  ///< their lines or outlines run together for more than twice the tolerance
    /// The other's line or outline passes from outside a polygon into it, a line does so with the other's polygon, or
    /// two lines meet away from their ends without running together.
    CrossedByTheOutlineOf = 13,
    /// Its centroid, or the middle of a line, meets the other or is within the search distance of it.
    HaveTheirCenterIn = 14,

    /// The other is the nearest within the search distance; of equally near ones, the first.
    Closest = 15,
    ClosestGeodesic = 17,
};

/// The keywords of the relations, in the order in which tools offer them.
StringArray RelationKeywords(bool withClosest);
/// In any case; none for an unknown keyword.
std::optional<SpatialRelation> SelectionMethod(StringView keyword);

/// Whether the relation takes a search distance.
bool EnableSearchDistance(SpatialRelation relation);
/// Whether its distances are meters on the ellipsoid.
bool IsGeodesic(SpatialRelation relation);
bool IsClosest(SpatialRelation relation);
/// The relation in which the other stands to a shape wherever the shape stands in `relation` to it, so that either may
/// be searched for; none for those that the exchange would change.
std::optional<SpatialRelation> Converse(SpatialRelation relation);
/// Whether a shape of one type can ever stand in the relation to one of another.
bool OperationSupported(SpatialRelation relation, GeometryType other, GeometryType type);

}  // namespace kessaline
