#pragma once

#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// Curves that other systems keep and shapes here do not, which are read as the points along them. Like the circular
/// arcs that `Densify` cuts where no limit bears on them, each straight piece between two points turns by at most
/// half a degree.

/// An arc of an ellipse from one point to another about its centre.
struct EllipticArc {
    WKSPoint center;
    double semiMajor = 0;
    /// Of the minor axis to the major.
    double ratio = 1;
    /// Of the major axis, counter-clockwise from the x axis, in radians.
    double rotation = 0;
    /// The eccentric anomaly of the start, and how far it turns, positive counter-clockwise.
    double startParameter = 0, sweep = 0;

    /// The arc from `start` to `end` in the direction asked; equal ends give the whole ellipse where `whole` is set,
    /// else nothing. The ends are taken where they would lie on the ellipse.
    static EllipticArc From(WKSPoint start, WKSPoint end, WKSPoint center, double semiMajor, double ratio,
                            double rotation, bool clockwise, bool whole);
    /// The point at the share `t` of its sweep.
    WKSPoint PointAt(double t) const;
    /// The points between its ends.
    std::vector<WKSPoint> InnerPoints() const;
};

/// The points between the ends of the cubic Bezier curve from `p0` to `p3` that `p1` and `p2` pull.
std::vector<WKSPoint> BezierInnerPoints(WKSPoint p0, WKSPoint p1, WKSPoint p2, WKSPoint p3);

}  // namespace kessaline
