/*
 * Reduces a shape to its convex hull and bounds that with a rectangle, circle, envelope or the
 * hull itself. The builder branches on what the hull turned out to be: a polygon, a line or a
 * single point. A polygon too thin to have a real width is passed on to the line case. The setters
 * fill one shared result, and `SetAxis` has to come first among them because it replaces that
 * result as a whole.
 */
#include "tools/construction/bounding_geometry.h"

#include <numbers>

#include "host/geometry/hull.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

// `atan2` counts anticlockwise from east, so subtracting from 90 gives clockwise from north: (1,
// 0) gives 90, (0, 1) gives 0 and (0, -1) gives 180.
double Azimuth(WKSPoint direction) {
    return 90 - std::atan2(direction.y, direction.x) * 180 / std::numbers::pi;
}

class BoundingGeometryBuilder {
public:
    BoundingGeometryBuilder(MbgGeometryType type, double tolerance)
        : m_type(type), m_tolerance(tolerance), m_margin(1000 * tolerance) {}

    // Callable on a temporary only, since the result is moved out and the builder is spent
    // afterwards.
    BoundingGeometry Build(Geometry hull) && {
        if (hull.Type() == GeometryType::Polygon)
            BoundPolygon(std::move(hull));
        else if (hull.Type() == GeometryType::Polyline)
            BoundLine(hull, hull.VertexAt(0), hull.VertexAt(1));
        else if (!hull.IsEmpty())
            BoundPoint(hull.XY().front());
        return std::move(m_result);
    }

private:
    void BoundPolygon(Geometry hull) {
        // The closing vertex repeats the first and is left out. `corners` is a view into `hull`,
        // so the hull may be moved away only after the last use of the view.
        const std::span<const WKSPoint> corners = hull.XY().first(hull.VertexCount() - 1);
        const double width = HullWidth(corners);
        // The limit for the width grows with the distance of the two ends from the coordinate
        // origin, as rounding does: with both ends about 1e6 away, a width up to 2e-8 counts as a
        // line.
        const auto [a, b] = HullLength(corners);
        // Points on a slanting line miss it by the rounding of their coordinates.
        if (width <= 1e-14 * (Distance({}, a) + Distance({}, b))) {
            // The ends found are bare x and y; looking them up in the hull brings back their Z and
            // M for the strip.
            const auto vertexAt = [&](WKSPoint point) {
                return hull.VertexAt(std::ranges::find(corners, point) - corners.begin());
            };
            return BoundLine(hull, vertexAt(a), vertexAt(b));
        }
        switch (m_type) {
            case MbgGeometryType::RectangleByArea: return SetRectangle(HullRectangle(corners, Least::Area));
            case MbgGeometryType::RectangleByWidth: return SetRectangle(HullRectangle(corners, Least::Width));
            case MbgGeometryType::Circle: return SetCircle(MinimumEnclosingCircle(corners));
            case MbgGeometryType::Envelope: return SetEnvelope(hull.Envelope(), {});
            case MbgGeometryType::ConvexHull:
                RunsForward(a, b) ? SetAxis(a, b) : SetAxis(b, a);
                m_result.width = width;
                m_result.polygon = std::move(hull);
        }
    }

    void BoundLine(const Geometry& hull, Vertex from, Vertex to) {
        if (!RunsForward(from.XY(), to.XY()))
            std::swap(from, to);
        SetAxis(from.XY(), to.XY());
        // The axis set above stays in the result, so a circle around a line also reports length,
        // ends and orientation.
        if (m_type == MbgGeometryType::Circle)
            return SetCircle({(from.XY() + to.XY()) * 0.5, m_result.length / 2});
        if (m_type == MbgGeometryType::Envelope) {
            const WKSEnvelope box = EnvelopeOf(from.XY(), to.XY());
            const bool isNarrow = box.Width() < m_margin, isLow = box.Height() < m_margin;
            // A level line is also narrow when it is short, and widening alone would leave it flat.
            return SetEnvelope(
                box, {isNarrow ? m_margin : 0, isLow && (!isNarrow || box.Height() < m_tolerance) ? m_margin : 0});
        }
        // The axis turned a quarter to the left and scaled to the margin: from (0, 0) to (10, 0)
        // with margin 1 it is (0, 1). The ends must differ, because the length divides. The strip
        // widens the line sideways and adds nothing beyond its ends.
        const WKSPoint left = WKSPoint{from.y - to.y, to.x - from.x} * (m_margin / m_result.length);
        Geometry& strip = m_result.polygon;
        strip = m_type == MbgGeometryType::ConvexHull ? hull.EmptyLike(GeometryType::Polygon)
                                                      : Geometry(GeometryType::Polygon);
        strip.BeginPath();
        for (const auto& [end, side] : {std::pair(from, 1), {to, 1}, {to, -1}, {from, -1}})
            strip.AddVertex({end.x + side * left.x, end.y + side * left.y, end.z, end.m});
        strip.CloseRing();
    }

    void BoundPoint(WKSPoint point) {
        // Both ends of the axis fall on the point, and width, length and diameter stay 0.
        m_result = {.x1 = point.x, .y1 = point.y, .x2 = point.x, .y2 = point.y};
        m_result.polygon = m_type == MbgGeometryType::Circle
                               ? Circle{point, m_margin}.Polygon()
                               : Geometry::Rectangle(EnvelopeOf(point).Expanded(m_margin));
    }

    /// An axis runs from left to right; an upright one, upwards.
    bool RunsForward(WKSPoint from, WKSPoint to) const {
        // The second test accepts an upward axis that leans left by less than the tolerance, such
        // as (0, 0) to (-0.0004, 5) at 0.001.
        return to.x > from.x || (std::abs(to.x - from.x) < m_tolerance && to.y > from.y);
    }

    void SetAxis(WKSPoint from, WKSPoint to) {
        m_result = {.length = Distance(from, to),
                    .x1 = from.x,
                    .y1 = from.y,
                    .x2 = to.x,
                    .y2 = to.y,
                    .orientation = Azimuth(to - from)};
    }

    void SetCircle(const Circle& circle) {
        m_result.polygon = circle.Polygon();
        m_result.diameter = 2 * circle.radius;
    }

    void SetEnvelope(const WKSEnvelope& box, WKSPoint margin) {
        m_result.polygon =
            Geometry::Rectangle({box.xMin - margin.x, box.yMin - margin.y, box.xMax + margin.x, box.yMax + margin.y});
        m_result.width = std::min(box.Width(), box.Height());
        m_result.length = std::max(box.Width(), box.Height());
    }

    void SetRectangle(std::array<WKSPoint, 4> corners) {
        // Ordering must come first: the axis is read from corners 0 and 1, the width from corners
        // 0 and 3.
        OrderRectangleCorners(corners);
        SetAxis(corners[0], corners[1]);
        m_result.width = Distance(corners[0], corners[3]);
        m_result.polygon = Geometry::Polygon(corners);
    }

    /// Starts with a long edge that points right, or up when it is upright; a square's first points up and not left.
    void OrderRectangleCorners(std::array<WKSPoint, 4>& corners) const {
        const double a = Distance(corners[0], corners[1]), b = Distance(corners[1], corners[2]);
        const auto mayLead = [&](WKSPoint edge) {
            if (std::abs(a - b) < m_tolerance)
                return edge.y > 0 && edge.x >= 0;
            return Distance({}, edge) + m_tolerance > std::max(a, b) &&
                   (edge.x > m_tolerance || (std::abs(edge.x) <= m_tolerance && edge.y > 0));
        };
        // For (4, 0), (4, 2), (0, 2), (0, 0) three turns bring the edge from (0, 0) to (4, 0) to
        // the front. Four turns restore the first order, so the loop ends even if no edge may
        // lead.
        for (int turns = 0; turns < 4 && !mayLead(corners[1] - corners[0]); ++turns)
            std::ranges::rotate(corners, corners.begin() + 1);
    }

    MbgGeometryType m_type;
    double m_tolerance, m_margin;
    BoundingGeometry m_result;
};

}  // namespace

BoundingGeometry BuildBoundingGeometry(const Geometry& shape, MbgGeometryType type, double tolerance) {
    return BoundingGeometryBuilder(type, tolerance).Build(ConvexHull(shape));
}

}  // namespace kessaline
