/*
 * Turns a path into points along a chain of cubic curves. A unit tangent is found for each vertex
 * first; each segment then takes its control points from the tangents at its two ends, so
 * neighbouring curves meet in the same direction.
 */
#include "host/geometry/bezier.h"

#include <algorithm>
#include <cmath>

namespace kessaline {
namespace {

WKSPoint Unit(WKSPoint vector) {
    const double length = std::hypot(vector.x, vector.y);
    // A zero vector, as when both neighbours of a vertex coincide, stays zero, which puts the
    // control points on the vertex itself.
    return length > 0 ? vector * (1 / length) : WKSPoint{0, 0};
}

double Norm(WKSPoint vector) {
    return std::hypot(vector.x, vector.y);
}

}  // namespace

std::vector<WKSPoint> BezierThrough(std::span<const WKSPoint> points, double tolerance) {
    std::vector<WKSPoint> curve;
    const size_t n = points.size();
    if (n < 3) {
        curve.assign(points.begin(), points.end());
        return curve;
    }
    const bool ring = points.front() == points.back() && n > 3;
    std::vector<WKSPoint> tangents(n);
    for (size_t i = 1; i + 1 < n; ++i)
        tangents[i] = Unit(points[i + 1] - points[i - 1]);
    if (ring) {
        // The last point repeats the first, so the neighbour before the seam is the last but one.
        tangents[0] = tangents[n - 1] = Unit(points[1] - points[n - 2]);
    } else {
        tangents[0] = Unit(points[1] - points[0]);
        tangents[n - 1] = Unit(points[n - 1] - points[n - 2]);
    }

    curve.push_back(points[0]);
    for (size_t i = 0; i + 1 < n; ++i) {
        const WKSPoint a = points[i], d = points[i + 1];
        const double third = Distance(a, d) / 3;
        const WKSPoint b = a + tangents[i] * third, c = d - tangents[i + 1] * third;
        // The chords of k equal steps depart from a cubic by at most max|B''| / (8 k²), and |B''| <= 6 max of the
        // second differences of its control points.
        const double bend = 6 * std::max(Norm(a - b * 2 + c), Norm(b - c * 2 + d));
        const double deviation = tolerance > 0 ? tolerance : 3 * third / 100;
        // A bend of 12 and a deviation of 0.1 give the root of 15, about 3.9, hence 4 chords; a
        // straight, even run has no bend and takes one.
        const double steps = deviation > 0 ? std::ceil(std::sqrt(bend / (8 * deviation))) : 1;
        const int count = static_cast<int>(std::clamp(steps, 1.0, 1000.0));
        for (int k = 1; k < count; ++k) {
            const double t = static_cast<double>(k) / count, s = 1 - t;
            curve.push_back(a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t));
        }
        // Added as given instead of computed at t = 1, so rounding cannot move the vertex.
        curve.push_back(d);
    }
    return curve;
}

}  // namespace kessaline
