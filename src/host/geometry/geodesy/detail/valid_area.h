#pragma once

#include <functional>

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// How to read the longitudes of a shape.
struct Longitudes {
    /// Whether each segment takes the short way round. Otherwise it spans the difference of its longitudes, as it
    /// does on a map of the world.
    bool wrap = false;
    /// The latitude of the pole that a ring round the earth encloses; 0 for the nearer one.
    double enclosedPole = 0;
    /// The meridian at which the shape's own map is torn open and has cut it, if that map has such an edge.
    std::optional<double> edge;
};

/// How much of a shape a cut left out, measured on an ellipsoid.
struct CutMeasure {
    Ellipsoid ellipsoid;
    /// The share of the shape's area, or of a line's length, that lay outside; 0 where nothing did.
    double share = 0;
};

/// The part of the earth that a coordinate system can show, in degrees.
struct ValidArea {
    /// That of the map projection in a PROJ pipeline.
    static ValidArea OfProjection(StringView pipeline, double primeMeridian, double semiMajorAxis);

    /// Brings a place to within half a turn of the central meridian; none when it lies outside.
    std::optional<WKSPoint> Fit(WKSPoint place) const;
    /// Does so for a line or polygon, which is clipped, and cut at the meridian opposite the central one. Returns
    /// whether its paths were made anew, in which case a polygon's rings are in no order, and then fills `measure`
    /// where it is given.
    bool Fit(Geometry& shape, Longitudes longitudes, CutMeasure* measure = nullptr) const;

    WKSPoint center;
    double south = -90, north = 90;
    /// How far the area reaches to either side of the central meridian at a latitude; unset for all the way.
    std::function<double(double)> halfWidth;
    /// Whether the map is torn open at the meridian opposite the central one, as a map centred on a pole is not.
    bool hasEdge = true;
    /// The largest step between the vertices that follow a cut, which a projection may bend.
    double step = c_infinity;
};

}  // namespace kessaline
