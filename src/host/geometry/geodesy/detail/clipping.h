#pragma once

#include <functional>

#include "host/geometry/geometry.h"

namespace kessaline {

/// The paths or rings of a shape in longitude and latitude, while they are being cut. Unlike a general overlay this
/// keeps Z and M, takes invalid polygons as they are, and does not care which way a part's rings run as long as its
/// holes run against its exterior.
using VertexPath = std::vector<Vertex>;
using VertexPaths = std::vector<VertexPath>;

/// One side of an area: a line that runs from south to north, or from west to east.
struct Border {
    enum class Side { West, East, South, North };

    Side side = Side::West;
    /// The border's longitude at a latitude, or the other way round.
    std::function<double(double)> position;
    /// The largest step, in degrees, between the vertices that follow the border.
    double step = c_infinity;

    /// How far a vertex lies on the inner side.
    double Depth(const Vertex& vertex) const;
};

VertexPaths ClipLines(const VertexPaths& lines, const Border& border);
VertexPaths ClipRings(const VertexPaths& rings, const Border& border);

/// About a millimeter, in degrees: vertices on either side of an old cut are one within this. The inverse of a map
/// projection puts the vertices of its edge a few tenths of a millimeter off the meridian.
inline constexpr double c_weldTolerance = 1e-8;

/// Joins rings that lie against each other along a meridian, whichever turn round the earth each is on.
VertexPaths WeldRings(VertexPaths rings, double meridian, double step);

/// Adds whole turns to longitudes so that every segment takes the short way. A vertex on a pole becomes two, one on
/// each neighbour's meridian.
void Unroll(VertexPath& path);

/// Closes an unrolled ring that has gone round the earth, along the meridian `edge` and over the pole.
void CloseOverPole(VertexPath& ring, double edge, double poleLatitude);

}  // namespace kessaline
