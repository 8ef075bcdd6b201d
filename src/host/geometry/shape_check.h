#pragma once

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// Why a shape is not simple. The numbers are the reason codes.
enum class GeometryProblem {
    /// The rings are sound, but run the wrong way or a hole does not follow its exterior ring.
    IncorrectRingOrdering = 1,
    /// A curve has no direction: the point that it should pass is in line with its ends, but not between them.
    IncorrectSegmentOrientation = 2,
    /// A segment is shorter than the resolution. The vertical segments of a line with Z are not.
    ShortSegments = 3,
    /// Rings cross, overlap, touch themselves or enclose nothing. A line may cross itself.
    SelfIntersections = 4,
    UnclosedRings = 5,
    /// A path has no segment, or a point no place.
    EmptyParts = 6,
    /// A ring ends at another height than it began.
    MismatchedAttributes = 7,
    /// A path is broken by a vertex whose x or y is not a finite number, or is absurdly large.
    DiscontinuousParts = 8,
    EmptyZValues = 9,
    /// Two points of a multipoint are nearer than the resolution.
    DuplicateVertex = 10,
};

/// The first problem of the shape, if it has any. The resolution is that of `reference`; where the coordinate system
/// is unknown, nothing is known about the size of a unit, so only equal points count as too near.
std::optional<GeometryProblem> CheckShape(const Geometry& shape, const SpatialReference& reference);

/// What an odd number of the rings of a polygon of straight segments surround, however the rings cross, touch, repeat
/// or run: valid, its parts meeting at most at points, so that a repair need not check it again.
using RingParity = Geometry (*)(const Geometry& polygon);

/// `RingParity` by GEOS's noding, on a grid of 2^-44 of the largest coordinate, which hears no cancel and slows down
/// where rings cross thousands of times: the reading of a program that does not load the planar graph.
Geometry RingParityByGeos(const Geometry& polygon);

/// Makes `parity` the reading of crossing rings for the whole process: of `RepairShape`, `AreaAsRead`, `CheckShape`
/// and GEOS's operators given a polygon that GEOS finds invalid. The planar graph's layer gives its own
/// (`TE_Ring_Parity`) as it is loaded, so that wherever it is linked every layer reads such a ring as the overlays
/// do; the geometry layer, which cannot call the graph, would otherwise keep `RingParityByGeos`.
void ReadRingsBy(RingParity parity);
/// The reading given to `ReadRingsBy`, else `RingParityByGeos`.
RingParity RingParityOfProcess();

/// Mends every problem that `CheckShape` finds and changes nothing else. The type, Z, M and arcs are kept. Crossing
/// rings become what an odd number of them surround, as the process reads them (`RingParityOfProcess`); unknown
/// heights are interpolated along their path, or are 0 where it has none. What has collapsed is left out, so the
/// shape may end up empty. True where the shape is now sound, as `CheckShape` would find it.
bool RepairShape(Geometry& shape, const SpatialReference& reference);

/// Whether the closed and organised rings of a polygon enclose something and neither cross nor touch one another or
/// themselves: the part of `CheckShape` that moving the vertices can break. Hears the call's cancel between the parts
/// of a large polygon whose parts touch at points.
bool RingsAreSimple(const Geometry& polygon);

/// The area of what an odd number of a polygon's rings surround, as the overlays read it whatever its rings do.
double AreaAsRead(const Geometry& polygon);

/// Whether a path gets anywhere, in the plane or in height.
bool HasLength(const Geometry& shape, size_t path);

}  // namespace kessaline
