/*
 * Decides whether two shapes are the same by a series of ever looser comparisons: the vertices as
 * they stand, then without needless vertices, then, for lines, with the second shape reversed.
 * Shapes with curves are linearized first, since the vertex comparison knows only straight
 * segments. Paths are paired by position, so the same parts in another order do not match.
 */
#include "host/geometry/shape_comparison.h"

#include <ranges>

#include "host/geometry/densify.h"
#include "host/geometry/paths.h"
#include "host/geometry/weed.h"

namespace kessaline {
namespace {

// Two NaNs count as equal, so unknown heights or measures match each other; a NaN never matches a
// number, because a comparison with NaN is false.
bool AreNear(double a, double b, double tolerance) {
    return std::abs(a - b) <= tolerance || (std::isnan(a) && std::isnan(b));
}

/// Compares two shapes without curves vertex by vertex.
class VertexComparison {
public:
    VertexComparison(const Geometry& a, const Geometry& b, const VertexTolerances& tolerances)
        : m_a(a), m_b(b), m_tolerances(tolerances) {}

    bool ShapesMatch() const {
        if (m_a.VertexCount() != m_b.VertexCount() || m_a.PathCount() != m_b.PathCount())
            return false;
        // A shape without paths is compared as one run, in stored order.
        if (m_a.PathCount() == 0)
            return RunsMatch(0, 0, m_a.VertexCount());
        return std::ranges::all_of(std::views::iota(size_t{0}, m_a.PathCount()),
                                   [&](size_t path) { return PathsMatch(m_a.Path(path), m_b.Path(path)); });
    }

private:
    bool PathsMatch(PathRange a, PathRange b) const {
        if (a.Size() != b.Size())
            return false;
        if (RunsMatch(a.begin, b.begin, a.Size()))
            return true;
        // A closed ring repeats its first vertex at the end, so only Size() - 1 vertices are
        // rotated. With 5 vertices and shift 1, a0 to a2 are held against b1 to b3, and a3 against
        // b0.
        for (size_t shift = 1; m_a.Type() == GeometryType::Polygon && shift + 1 < a.Size(); ++shift) {
            const size_t rest = a.Size() - 1 - shift;
            if (RunsMatch(a.begin, b.begin + shift, rest) && RunsMatch(a.begin + rest, b.begin, shift))
                return true;
        }
        return false;
    }

    bool RunsMatch(size_t firstOfA, size_t firstOfB, size_t count) const {
        for (size_t i = 0; i < count; ++i) {
            const Vertex a = m_a.VertexAt(firstOfA + i), b = m_b.VertexAt(firstOfB + i);
            // Written as a negated <= so that a NaN distance counts as a mismatch.
            if (!(Distance(a.XY(), b.XY()) <= m_tolerances.xy && AreNear(a.z, b.z, m_tolerances.z) &&
                  AreNear(a.m, b.m, m_tolerances.m)))
                return false;
        }
        return true;
    }

    const Geometry &m_a, &m_b;
    const VertexTolerances& m_tolerances;
};

bool IsUniform(std::span<const double> values) {
    return std::ranges::all_of(values, [&](double value) { return AreNear(value, values.front(), 0); });
}

/// Weeding looks only at the plane, so it would hide a difference in Z or M, as it would in a part that collapses.
Geometry WithoutNeedlessVertices(const Geometry& shape, double tolerance) {
    if (!IsUniform(shape.Z()) || !IsUniform(shape.M()))
        return shape;
    Geometry weeded = Weed(shape, tolerance);
    // If weeding loses a path, the unweeded shape is compared instead.
    return weeded.PathCount() == shape.PathCount() ? weeded : shape;
}

}  // namespace

bool AreIdentical(const Geometry& a, const Geometry& b, const VertexTolerances& tolerances) {
    if (a.HasCurves() || b.HasCurves())
        return AreIdentical(Linearize(a), Linearize(b), tolerances);
    const auto match = [&](const Geometry& first, const Geometry& second) {
        return VertexComparison(first, second, tolerances).ShapesMatch();
    };
    if (match(a, b))
        return true;
    if (Dimension(a.Type()) < 1 || a.PathCount() != b.PathCount())
        return false;

    const Geometry weeded = WithoutNeedlessVertices(a, tolerances.xy);
    if (match(weeded, WithoutNeedlessVertices(b, tolerances.xy)))
        return true;
    // Only lines may run either way; a polygon whose rings run backwards stays different.
    if (a.Type() != GeometryType::Polyline)
        return false;
    Geometry reversed = b;
    ReverseOrientation(reversed);
    // The reversed copy is weeded afresh, not derived from an earlier weeded one.
    return match(a, reversed) || match(weeded, WithoutNeedlessVertices(reversed, tolerances.xy));
}

}  // namespace kessaline
