#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "engines/generalization/tuning.h"
#include "host/geometry/coordinates.h"

/// The three ways of thinning one line of a simplification: point removal, bend simplification and weighted area.
/// Each works on the line's points alone and asks its caller, through `replaceable`, whether the vertices strictly
/// between two of them may go (the caller knows what else lies there). None removes a line's first or last vertex.
namespace kessaline {

/// The vertex farthest from a chord, and its distance to the chord as a segment.
struct ChordDistance {
    double distance = 0;
    size_t index = 0;
};

/// Of the points [first, end), the one farthest from the chord between the points `from` and `to`, measured to the
/// chord as a segment; the last of equal maxima. With first equal to end that one point; with first above end
/// distance 0 at index 0.
ChordDistance FarthestFromChord(std::span<const WKSPoint> points, size_t from, size_t to, size_t first, size_t end);

/// A run of a line's vertices, from `first` to `last`, whose inner vertices a kernel may drop.
struct RingSection {
    size_t first = 0, last = 0;
    bool accepted = false;
};

/// Cuts a ring (its last point repeating the first) at the point farthest from point 0 and at the point farthest
/// from the chord between those two.
std::array<RingSection, 3> SplitRingInThree(std::span<const WKSPoint> ring);

/// One line as the kernels see it.
struct KernelLine {
    std::span<const WKSPoint> points;
    bool closed = false;
    /// Whether both its first and last vertices are fixed.
    bool endsFixed = false;
    /// Whether the vertices strictly between the two may be dropped.
    std::function<bool(size_t first, size_t last)> replaceable;
};

/// What a kernel made of a line: the vertices to drop, and whether the line is done for good.
struct KernelResult {
    std::vector<bool> remove;
    size_t count = 0;
    bool done = false;
};

/// Point removal: recursive farthest-vertex subdivision against the tolerance.
KernelResult PointRemoveLine(const KernelLine& line, double tolerance);

/// The turn at each vertex in degrees, positive to the left: 0 for a straight continuation, and 0 at the ends.
std::vector<double> TurningAngles(std::span<const WKSPoint> points);

/// Bend simplification: removes bends that are smaller than their neighbours and than a reference area.
KernelResult BendSimplifyLine(const KernelLine& line, double tolerance, int callIndex, int passNumber);

/// The inputs of the weighted area of a vertex.
struct WeightedAreaSettings {
    WeightedAreaTuning tuning;
    /// Effective areas are rounded down to a multiple of it.
    double quantum = 1e-8;
    /// Whether the line belongs to polygons, whose rings keep three vertices.
    bool polygons = false;
};

/// The effective area of vertex `i` between `prev` and `next`: the triangle's area, weighted by its shape unless the
/// vertex is a corner, and rounded down to the quantum.
double EffectiveArea(WKSPoint prev, WKSPoint vertex, WKSPoint next, bool corner, const WeightedAreaSettings& settings);

/// Weighted area: eliminates the vertices of least effective area, one after another.
KernelResult WeightedAreaLine(const KernelLine& line, double tolerance, std::span<const bool> corners,
                              const WeightedAreaSettings& settings);

}  // namespace kessaline
