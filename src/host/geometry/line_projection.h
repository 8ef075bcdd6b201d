#pragma once

#include <span>

#include "host/geometry/coordinates.h"

/// Where a point falls on a line of vertices: the foot of the nearest point, how far along, how far off, which side.
namespace kessaline {

/// Whether the line counts as going on beyond its ends. The codes are those that stored settings and callers use.
enum class LineExtension : int {
    /// The line ends at its first and last vertex.
    None = 0,
    /// The first and the last segment go on straight beyond the ends, forever.
    Straight = 3,
    /// As `Straight`: a line of one path has no other ends to extend.
    StraightEmbedded = 5,
};

struct LineProjection {
    WKSPoint point;
    /// From the first vertex, along the line; below 0 before it and above the length beyond the last vertex.
    double along = 0;
    /// `along` divided by the line's length; 0 for a line without length.
    double ratio = 0;
    /// The distance from the point to `point`.
    double offset = 0;
    /// Whether the point lies to the right of the line as it runs, seen at `point`; false on the line.
    bool rightSide = false;
};

/// Projects a point on the line through `vertices`, in their order.
///
/// Its guarantees, each tested under its name:
/// - Nearest point: `point` is the nearest place on the line (extended as asked); of places equally near, the one
///   on the earliest segment. Places no more than `tolerance` farther than the nearest count as equally near, so
///   that a point where a line passes twice, as at the node of a ring, falls on the same place of it whether or not
///   its coordinates were rounded.
/// - Straight extension: beyond the ends the line goes on in the direction of its first and last segment of
///   non-zero length, so the ratio falls below 0 or above 1 just for points beyond the ends; without extension the
///   ratio stays within 0 and 1.
/// - Degenerate lines: a line of one place (one vertex, or all alike) projects every point onto it, with ratio 0
///   and no side.
/// Throws for a line without vertices.
LineProjection ProjectOnLine(std::span<const WKSPoint> vertices, WKSPoint point,
                             LineExtension extension = LineExtension::None, double tolerance = 0);

/// The length of the line that lies within `distance` of the other line: of the line's part inside the other's
/// buffer, with round ends and joins, measured without making the buffer. 0 when either has no segment.
double LengthWithinDistance(std::span<const WKSPoint> line, std::span<const WKSPoint> other, double distance);

}  // namespace kessaline
