#pragma once

#include <span>
#include <vector>

#include "host/geometry/geometry.h"

/// Smoothing by polynomial approximation with an exponential kernel ("PAEK").
///
/// Each point of the result is the value, at its place along the line, of the quadratic polynomial in the distance
/// along the line that fits the whole line best in the least-squares sense, weighted by e^-|offset|, with the
/// tolerance scaled to three units of offset. The line is taken as continuous, not as its vertices; the integrals
/// are swept once in each direction, so each result point costs the same whatever the line's length.
namespace kessaline {

/// e^-h is taken as 0 from here on, and it bounds the passes round a ring: ln of the largest single-precision value,
/// rounded to single precision.
inline constexpr float c_exponentLimit = 88.72283935546875f;

/// Ends that a smoothing keeps where they are: bit 0 the first point, bit 1 the last.
enum EndMode : int { c_freeEnds = 0, c_pinFirst = 1, c_pinLast = 2, c_pinBoth = 3 };

/// 0 when done; 1 when the run is too short or too small to smooth; 2 when memory ran out.
enum class SmoothStatus { Done = 0, TooSmall = 1, NoMemory = 2 };

/// Smooths one run of points: an open line, or a closed ring (first point equal to last, `closed` set), which is
/// treated as periodic.
///
/// Guarantees:
/// - An open line with pinned ends starts and ends exactly at its first and last points; a ring's result ends with
///   a copy of its first result point.
/// - A tolerance above a fifth of the run's length acts as that fifth.
/// - Every input vertex gives one result point, and each segment as many more as keep result points at most
///   tolerance × step factor apart along the input.
/// - A straight run of evenly spaced points stays on its line; points that all coincide come back unchanged.
SmoothStatus SmoothPointArray(std::vector<WKSPoint>& output, std::span<const WKSPoint> points, bool closed, int endMode,
                              double tolerance, double stepFactor);

/// Thins a run of points: the points kept are those that Douglas-Peucker keeps with `tolerance`, both ends
/// included; of equally distant points the first wins.
std::vector<WKSPoint> SimplifyPointRun(std::span<const WKSPoint> points, double tolerance);

/// Smooths every part of a line with PAEK and thins the dense result. A ring whose ends are not kept is smoothed
/// across its seam. A part of fewer than two points gives back the whole shape unchanged. Throws on a tolerance that
/// is not above 0.
Geometry SmoothGeometryPaek(const Geometry& shape, bool keepEndsFixed, double tolerance);

/// Smooths every ring of a polygon with PAEK and thins it; with `keepEndsFixed` each ring keeps its first vertex.
Geometry SmoothPolygonPaek(const Geometry& polygon, bool keepEndsFixed, double tolerance);

/// Smooths every part of a line or ring of a polygon into cubic Bezier curves through its vertices, drawn as points
/// within `deviation` of the curves, or within a hundredth of each segment's length for 0.
Geometry SmoothGeometryBezier(const Geometry& shape, double deviation);

/// The point that stands for a line when its smoothed result is flagged: its second vertex, or the middle of its
/// only segment. None for a shape of one point.
std::optional<WKSPoint> FlagPointOf(const Geometry& shape);

}  // namespace kessaline
