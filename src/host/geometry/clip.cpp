#include "host/geometry/clip.h"

#include "host/geometry/densify.h"
#include "host/geometry/restore.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"

namespace kessaline {
namespace {

/// Keeps the stretches of the rings that lie within the half, and joins them along the line.
class PolygonCutter {
public:
    PolygonCutter(const Geometry& polygon, AxisLine line, Half half)
        : m_polygon(polygon),
          m_line(line),
          m_sign(half == Half::Upper ? 1 : -1),
          m_stretches(polygon.EmptyLike(GeometryType::Polyline)),
          m_result(polygon.EmptyLike(GeometryType::Polygon)) {}

    Geometry Cut() && {
        for (size_t ring = 0; ring < m_polygon.PathCount(); ++ring) {
            const auto points = m_polygon.PathXY(ring);
            const auto outside = std::ranges::find_if(points, [&](WKSPoint point) { return Depth(point) <= 0; });
            if (outside == points.end())
                m_result.AddPath(m_polygon, ring);
            else
                AddStretches(m_polygon.Path(ring), outside - points.begin());
        }
        JoinStretches();
        return std::move(m_result);
    }

private:
    /// Where a stretch meets the line. Ends at one point are ordered as they would be just inside the half.
    struct End {
        double place, slope;
        size_t stretch;

        auto operator<=>(const End&) const = default;
    };

    bool IsUpright() const { return m_line.axis == &WKSPoint::x; }
    double Depth(WKSPoint point) const { return (point.*m_line.axis - m_line.value) * m_sign; }
    double Place(WKSPoint point) const { return IsUpright() ? point.y : point.x; }

    /// Computed from the lesser end, so that it does not depend on the half or on the segment's direction.
    Vertex Crossing(Vertex a, Vertex b) const {
        if (Depth(a.XY()) == 0 || Depth(b.XY()) == 0)
            return Depth(a.XY()) == 0 ? a : b;
        if (b.XY() < a.XY())
            std::swap(a, b);
        Vertex crossing = Interpolate(a, b, Depth(a.XY()) / (Depth(a.XY()) - Depth(b.XY())));
        (IsUpright() ? crossing.x : crossing.y) = m_line.value;
        return crossing;
    }

    void AddEnd(const Vertex& outer, const Vertex& inner, std::vector<End>& ends) {
        m_stretches.AddVertex(Crossing(outer, inner));
        const double slope = (Place(inner.XY()) - Place(outer.XY())) / (Depth(inner.XY()) - Depth(outer.XY()));
        ends.push_back({Place(m_stretches.XY().back()), slope, m_stretches.PathCount() - 1});
    }

    /// Goes round a ring from a vertex that is not within the half.
    void AddStretches(PathRange ring, size_t start) {
        const size_t segments = ring.Size() - 1;
        for (size_t step = 0; step < segments; ++step) {
            const size_t i = ring.begin + (start + step) % segments;
            const bool wasInside = Depth(m_polygon.XY()[i]) > 0, isInside = Depth(m_polygon.XY()[i + 1]) > 0;
            if (isInside && !wasInside) {
                m_stretches.BeginPath();
                AddEnd(m_polygon.VertexAt(i), m_polygon.VertexAt(i + 1), m_entries);
            }
            if (isInside)
                m_stretches.AddVertex(m_polygon.VertexAt(i + 1));
            else if (wasInside)
                AddEnd(m_polygon.VertexAt(i + 1), m_polygon.VertexAt(i), m_exits);
        }
    }

    /// Exits and entries take turns along the line, so the n-th exit leads to the n-th entry. Pairing them by rank
    /// closes every ring even where rounding has swapped two neighbours.
    void JoinStretches() {
        std::ranges::sort(m_exits);
        std::ranges::sort(m_entries);
        std::vector<std::optional<size_t>> successors(m_exits.size());
        for (size_t rank = 0; rank < m_exits.size(); ++rank)
            successors[m_exits[rank].stretch] = m_entries[rank].stretch;

        for (size_t first = 0; first < successors.size(); ++first) {
            if (!successors[first])
                continue;
            m_result.BeginPath();
            for (size_t stretch = first; successors[stretch]; stretch = *std::exchange(successors[stretch], {})) {
                const PathRange range = m_stretches.Path(stretch);
                for (size_t i = range.begin; i < range.end; ++i)
                    m_result.AddVertex(m_stretches.VertexAt(i));
            }
            m_result.CloseRing();
        }
    }

    const Geometry& m_polygon;
    AxisLine m_line;
    double m_sign;
    Geometry m_stretches, m_result;
    std::vector<End> m_entries, m_exits;
};

}  // namespace

Geometry CutPolygon(const Geometry& polygon, AxisLine line, Half half) {
    return PolygonCutter(polygon, line, half).Cut();
}

Geometry ClipToRectangle(const Geometry& shape, const WKSEnvelope& rectangle) {
    if (shape.Type() != GeometryType::Polygon)
        return Intersect(shape, Geometry::Rectangle(rectangle), shape.Type());
    Geometry clipped = Linearize(shape);
    RepairShape(clipped, {});
    clipped = CutPolygon(clipped, {&WKSPoint::x, rectangle.xMin}, Half::Upper);
    clipped = CutPolygon(clipped, {&WKSPoint::x, rectangle.xMax}, Half::Lower);
    clipped = CutPolygon(clipped, {&WKSPoint::y, rectangle.yMin}, Half::Upper);
    clipped = CutPolygon(clipped, {&WKSPoint::y, rectangle.yMax}, Half::Lower);
    RepairShape(clipped, {});
    const Geometry* const source[] = {&shape};
    RestoreCurves({&clipped, 1}, source);
    return clipped;
}

}  // namespace kessaline
