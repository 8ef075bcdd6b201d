#pragma once

#include "host/geometry/geometry.h"

/// The one point that stands for a shape, which must not be empty.
namespace kessaline {

/// The centre of gravity: of the area, or failing that of the length, or failing that of the vertices. A multipatch
/// is weighed by its faces in space. Z and M are the means of the known values along the outline.
Vertex Centroid(const Geometry& shape);

/// A point inside a polygon: the centroid if that is inside, else the middle of the widest stretch across the largest
/// part. Of a polygon without area, a point of its outline.
WKSPoint LabelPoint(const Geometry& polygon);

/// `LabelPoint`, with the Z and M of the nearest place on the outline where the polygon has them.
Vertex LabelVertex(const Geometry& polygon);

}  // namespace kessaline
