#pragma once

#include <optional>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// The centre of the circle through the origin, `a` and `b`; not finite when they lie in line.
inline WKSPoint CircumcenterOffset(WKSPoint a, WKSPoint b) {
    const double divisor = 2 * Cross(a, b);
    return {(b.y * Dot(a, a) - a.y * Dot(b, b)) / divisor, (a.x * Dot(b, b) - b.x * Dot(a, a)) / divisor};
}

/// A circular arc in the form that is good for computing.
struct CircularArc {
    WKSPoint center;
    double radius = 0;
    double startAngle = 0;
    double sweep = 0;  ///< in radians, positive counter-clockwise

    /// None when the three points lie on a line. Equal ends give a full circle, which runs clockwise.
    static std::optional<CircularArc> Through(WKSPoint start, WKSPoint through, WKSPoint end);

    /// The point at the share `t` of the sweep.
    WKSPoint PointAt(double t) const;
    /// The share of the sweep at which the arc's circle reaches `angle`; above 1 when the arc does not.
    double ShareAt(double angle) const;
    double Length() const { return radius * std::abs(sweep); }
    /// The area between the arc and its chord, positive when the arc runs counter-clockwise.
    double SegmentArea() const { return radius * radius * (sweep - std::sin(sweep)) / 2; }
    WKSEnvelope Envelope() const;
};

}  // namespace kessaline
