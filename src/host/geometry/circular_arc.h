#pragma once

#include <optional>

#include "host/geometry/coordinates.h"

namespace kessaline {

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
