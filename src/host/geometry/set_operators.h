#pragma once

#include "host/geometry/geometry.h"

/// Set operations on single shapes in one coordinate system, without a tolerance; the overlay engines are for whole
/// datasets. An invalid polygon counts as what an odd number of its rings surround, and a multipatch as its footprint.
/// Results are valid, lines keep their direction, and Z, M and arcs are kept as restore.h describes.
namespace kessaline {

/// What both shapes cover, as far as it has the dimension of `type`: two squares side by side have a polyline in
/// common, but no polygon and no point.
Geometry Intersect(const Geometry& a, const Geometry& b, GeometryType type);
/// The same in the lower of the two shapes' dimensions.
Geometry Intersect(const Geometry& a, const Geometry& b);

/// What `a` covers and `b` does not, with the type, Z and M of `a`.
Geometry Difference(const Geometry& a, const Geometry& b);

/// What any of the shapes covers, in the highest of their dimensions. Points give a multipoint.
Geometry Union(std::span<const Geometry> shapes);
Geometry Union(const Geometry& a, const Geometry& b);

}  // namespace kessaline
