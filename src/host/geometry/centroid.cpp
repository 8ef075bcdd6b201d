/*
 * Reduces a shape to one representative vertex by weighted means: polygons by signed area,
 * multipatches by the area of their faces in space, other shapes by segment length. Each
 * calculation gives way to a cruder one when its weights vanish, from area to length to plain
 * vertices, so degenerate shapes get an answer too. Curved shapes are first made straight, because
 * the formulas assume straight segments. Labels start from the centroid and search along a
 * horizontal line when that point is not inside.
 */
#include "host/geometry/centroid.h"

#include <array>

#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "host/geometry/predicates.h"
#include "host/geometry/restore.h"
#include "host/geometry/segment.h"

namespace kessaline {
namespace {

/// A weighted mean that passes over unknown values. It sums differences from the first value, so that large
/// coordinates cost no digits.
class Mean {
public:
    void Add(double value, double weight) {
        if (std::isnan(value))
            return;
        if (std::isnan(m_origin))
            m_origin = value;
        // Values 10 and 16 with weights 1 and 2 leave a sum of 12 and a weight of 3, hence a mean
        // of 10 + 12 / 3 = 14.
        m_sum += (value - m_origin) * weight;
        m_weight += weight;
    }

    double Or(double fallback) const { return m_weight != 0 ? m_origin + m_sum / m_weight : fallback; }

private:
    double m_origin = c_nan, m_sum = 0, m_weight = 0;
};

// Each ordinate keeps its own weight, so a vertex with an unknown Z still counts for X and Y, and
// each falls back by itself.
struct VertexMean {
    Mean x, y, z, m;

    void Add(const Vertex& vertex, double weight) {
        x.Add(vertex.x, weight);
        y.Add(vertex.y, weight);
        z.Add(vertex.z, weight);
        m.Add(vertex.m, weight);
    }

    Vertex Or(const Vertex& fallback) const {
        return {x.Or(fallback.x), y.Or(fallback.y), z.Or(fallback.z), m.Or(fallback.m)};
    }
};

Vertex OutlineCentroid(const Geometry& shape) {
    VertexMean ofVertices, ofLength;
    ForEachSegment(shape, [&](size_t i) {
        ofLength.Add(Interpolate(shape.VertexAt(i), shape.VertexAt(i + 1), 0.5),
                     Distance(shape.XY()[i], shape.XY()[i + 1]));
    });
    for (size_t i = 0; i < shape.VertexCount(); ++i)
        ofVertices.Add(shape.VertexAt(i), 1);
    return ofLength.Or(ofVertices.Or({}));
}

/// Calls `visit(a, b, c)` for the triangles that fan out from the first vertex of each ring.
void ForEachFanTriangle(const Geometry& polygon, const auto& visit) {
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const PathRange ring = polygon.Path(path);
        // A ring of fewer than three vertices yields no triangle. In a closed ring the last
        // triangle ends where it began and has no area.
        for (size_t i = ring.begin + 2; i < ring.end; ++i)
            visit(polygon.VertexAt(ring.begin), polygon.VertexAt(i - 1), polygon.VertexAt(i));
    }
}

Vertex PolygonCentroid(const Geometry& polygon) {
    const WKSPoint origin = polygon.XY().front();
    WKSPoint moment;
    double area = 0, grossArea = 0;
    ForEachFanTriangle(polygon, [&](const Vertex& a, const Vertex& b, const Vertex& c) {
        // Twice the signed area, so that holes wound the other way and fan triangles outside a
        // concave ring subtract. For (0, 0), (3, 0), (0, 3) the weight is 9 and the moment (27,
        // 27), which 3 * 9 divides to (1, 1).
        const double weight = Cross(b.XY() - a.XY(), c.XY() - a.XY());
        moment = moment + ((a.XY() - origin) + (b.XY() - origin) + (c.XY() - origin)) * weight;
        area += weight;
        grossArea += std::abs(weight);
    });
    // Where the halves of a crossed ring all but cancel, the quotient could lie anywhere.
    const WKSPoint center{origin.x + moment.x / (3 * area), origin.y + moment.y / (3 * area)};
    // The negated comparison also catches zero area and NaN, for which the centre is not usable.
    if (!(std::abs(area) > 1e-12 * grossArea) || !polygon.Envelope().Contains(center))
        return OutlineCentroid(polygon);
    const Vertex values = polygon.HasZ() || polygon.HasM() ? OutlineCentroid(polygon) : Vertex{};
    return {center.x, center.y, values.z, values.m};
}

/// Twice the area of a triangle in space, as a vector along its normal.
std::array<double, 3> AreaVector(const Vertex& a, const Vertex& b, const Vertex& c) {
    const Vertex u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

Vertex SurfaceCentroid(const Geometry& multipatch) {
    VertexMean mean;
    for (const Geometry& face : Faces(multipatch)) {
        std::array<double, 3> normal{};
        ForEachFanTriangle(face, [&](const Vertex& a, const Vertex& b, const Vertex& c) {
            std::ranges::transform(normal, AreaVector(a, b, c), normal.begin(), std::plus());
        });
        const double size = std::hypot(normal[0], normal[1], normal[2]);
        // NaN from an unknown Z fails this test too, so such a face is passed over.
        if (!(size > 0))
            continue;
        ForEachFanTriangle(face, [&](const Vertex& a, const Vertex& b, const Vertex& c) {
            const auto area = AreaVector(a, b, c);
            // Projected on the face's summed normal, a triangle that turns against the face weighs
            // negative. Each corner takes the full weight, which the mean divides out again.
            for (const Vertex& corner : {a, b, c})
                mean.Add(corner, (area[0] * normal[0] + area[1] * normal[1] + area[2] * normal[2]) / size);
        });
    }
    return mean.Or(OutlineCentroid(multipatch));
}

/// A level near the middle of a polygon that no vertex lies on.
double LevelBetweenVertices(const Geometry& polygon) {
    const WKSEnvelope extent = polygon.Envelope();
    const double middle = extent.Center().y;
    double below = extent.yMin, above = extent.yMax;
    for (WKSPoint point : polygon.XY()) {
        if (point.y <= middle)
            below = std::max(below, point.y);
        else
            above = std::min(above, point.y);
    }
    // With vertices at 0, 4, 5 and 10 the middle is 5, the neighbours are 5 and 10, and the level
    // is 7.5.
    return (below + above) / 2;
}

}  // namespace

Vertex Centroid(const Geometry& shape) {
    if (shape.Type() == GeometryType::Multipatch)
        return SurfaceCentroid(shape);
    if (shape.HasCurves())
        return Centroid(Linearize(shape));
    return shape.Type() == GeometryType::Polygon ? PolygonCentroid(shape) : OutlineCentroid(shape);
}

WKSPoint LabelPoint(const Geometry& polygon) {
    if (polygon.HasCurves())
        return LabelPoint(Linearize(polygon));
    if (const WKSPoint center = Centroid(polygon).XY(); LocateInPolygon(polygon, center) == Location::Inside)
        return center;

    const std::vector<Geometry> parts = polygon.Parts();
    const Geometry& largest =
        *std::ranges::max_element(parts, {}, [](const Geometry& part) { return std::abs(part.Area()); });
    const double y = LevelBetweenVertices(largest);
    const std::vector<double> crossings = PointLocator(polygon).CrossingsAt(y);
    // Stays the answer when no stretch has any width.
    WKSPoint label = polygon.XY().front();
    double widest = 0;
    // Crossings pair up as entry and exit, and the step of 2 skips the gaps between. Crossings at
    // 0, 2, 5 and 9 give widths 2 and 4, so the label lies at x = 7.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
        if (crossings[i + 1] - crossings[i] > widest) {
            widest = crossings[i + 1] - crossings[i];
            label = {(crossings[i] + crossings[i + 1]) / 2, y};
        }
    }
    return label;
}

Vertex LabelVertex(const Geometry& polygon) {
    Geometry label = Geometry::Point(LabelPoint(polygon));
    CarryZAndMAlong(label, polygon);
    return label.VertexAt(0);
}

}  // namespace kessaline
