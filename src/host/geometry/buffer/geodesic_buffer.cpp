#include "host/geometry/buffer/geodesic_buffer.h"

#include <numbers>

#include "host/geometry/buffer/detail/sided_buffer.h"
#include "host/geometry/densify.h"
#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"
#include "host/geometry/set_operators.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_degree = std::numbers::pi / 180;
/// In meters. From anywhere this near the centre of a `LocalPlane`, all distances are true to 1 part in 20,000.
constexpr double c_localReach = 100'000;
/// In meters. A buffer of no more than this covers less than half the earth, so its outline tells what is inside.
constexpr double c_longestStage = 9'000'000;
constexpr double c_halfMeridian = 20'040'000;
/// A regular polygon of this many vertices lies within 1 - cos(pi / 384) = 3.3e-5 of its circle, inside 1 part in
/// 20,000, so that the outline keeps the buffer's promise between its vertices too.
constexpr int c_verticesPerTrueCircle = 384;

/// The plane in which every place lies at its true distance and azimuth from a centre.
class LocalPlane {
public:
    LocalPlane(const GeodeticFrame& frame, WKSPoint center) : m_frame(frame), m_center(center) {}

    WKSPoint PointOf(WKSPoint place) const {
        const GeodesicCourse course = m_frame.GetGeodesy().Inverse(m_center, place);
        const double azimuth = course.startAzimuth * c_degree;
        return WKSPoint{std::sin(azimuth), std::cos(azimuth)} * course.distance;
    }

    /// None when a vertex is out of reach.
    std::optional<Geometry> ShapeOf(Geometry places) const {
        for (WKSPoint& place : places.XY()) {
            place = PointOf(place);
            if (Distance(place, {}) > c_localReach)
                return std::nullopt;
        }
        return places;
    }

    Geometry Draw(const Geometry& polygon) const {
        Geometry places(GeometryType::Polygon);
        for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
            const std::span<const WKSPoint> points = polygon.PathXY(ring);
            places.BeginPath();
            places.AddPoint(PlaceOf(points.front()));
            for (size_t i = 1; i < points.size(); ++i)
                AddEdge(points[i - 1], points[i], PlaceOf(points[i]), places);
        }
        return m_frame.FromPlaces(std::move(places));
    }

private:
    WKSPoint PlaceOf(WKSPoint point) const {
        return m_frame.GetGeodesy().Direct(m_center, std::atan2(point.x, point.y) / c_degree, Distance(point, {}));
    }

    /// Halves an edge that a map would bend: a long one, or one that passes many meridians, as near a pole.
    void AddEdge(WKSPoint from, WKSPoint to, WKSPoint placeOfEnd, Geometry& places, int depth = 0) const {
        constexpr double c_mostMeters = 25'000, c_mostDegrees = 1;
        const double degrees = std::abs(std::remainder(placeOfEnd.x - places.XY().back().x, 360));
        if (depth == 16 || (degrees <= c_mostDegrees && Distance(from, to) <= c_mostMeters))
            return places.AddPoint(placeOfEnd);
        const WKSPoint middle = (from + to) * 0.5;
        AddEdge(from, middle, PlaceOf(middle), places, depth + 1);
        AddEdge(middle, to, placeOfEnd, places, depth + 1);
    }

    const GeodeticFrame& m_frame;
    WKSPoint m_center;
};

/// Rings that touch or nearly do in one plane may cross in another.
Geometry Mended(const Geometry& polygon) {
    return BufferShape(polygon, 0);
}

/// The outline of a polygon of places without the edges that only a map needs: those along a pole, and those on the
/// antimeridian where the polygon goes on beyond it.
Geometry TrueOutline(const Geometry& places) {
    constexpr double c_slack = 1e-6;
    const PointLocator locator(places);
    const auto isSeam = [&](WKSPoint a, WKSPoint b) {
        const WKSPoint middle = (a + b) * 0.5;
        const WKSPoint beyond{std::copysign(180 - 2 * c_slack, -middle.x), middle.y};
        return std::abs(middle.y) > 90 - c_slack ||
               (std::abs(std::abs(middle.x) - 180) < c_slack && locator.Locate(beyond) == Location::Inside);
    };
    Geometry outline(GeometryType::Polyline);
    ForEachSegment(places, [&](size_t vertex) {
        const WKSPoint from = places.XY()[vertex], to = places.XY()[vertex + 1];
        if (isSeam(from, to))
            return;
        if (outline.IsEmpty() || outline.XY().back() != from) {
            outline.BeginPath();
            outline.AddPoint(from);
        }
        outline.AddPoint(to);
    });
    return outline;
}

bool IsFullyRound(const BufferStyle& style) {
    return style.side == Side::None && style.cap == BufferCap::Round;
}

/// Buffers a path stretch by stretch, each in the plane around its start.
void AddStretches(const GeodeticFrame& frame, std::span<const WKSPoint> path, double meters, const BufferStyle& style,
                  std::vector<Geometry>& buffers) {
    // Stretches with flat ends must overlap, or a crack would open between them.
    const double overlap = IsFullyRound(style) ? 0 : c_localReach / 10;
    const bool hasRoundEnds = style.cap != BufferCap::Flat && path.front() != path.back();
    for (size_t start = 0;;) {
        const LocalPlane plane(frame, path[start]);
        std::vector<WKSPoint> points{{}};
        while (start + points.size() < path.size() && Distance(points.back(), {}) < c_localReach)
            points.push_back(plane.PointOf(path[start + points.size()]));
        const bool isLast = start + points.size() == path.size();
        const buffer::RoundEnds ends{hasRoundEnds && start == 0, hasRoundEnds && isLast};
        buffers.push_back(plane.Draw(style.side == Side::None ? BufferShape(Geometry::Line(points), meters, style)
                                                              : buffer::BufferOneSide(points, meters, style, ends)));
        if (isLast)
            return;
        size_t next = points.size() - 1;
        while (next > 1 && Distance(points[next], points.back()) < overlap)
            --next;
        start += next;
    }
}

}  // namespace

double GeodesicDensifyLength(const SpatialReference& reference) {
    return 1000 / reference.MetersPerUnit();
}

Geometry DensifyForGeodesy(const Geometry& shape, const SpatialReference& reference) {
    if (shape.Type() != GeometryType::Polyline && shape.Type() != GeometryType::Polygon)
        return shape;
    const double kilometer = GeodesicDensifyLength(reference);
    return Densify(shape, {.length = 10 * kilometer, .deviation = kilometer / 10'000});
}

Geometry GeodesicBuffer::Around(const Geometry& shape, double meters, const BufferStyle& style) const {
    if (shape.Type() == GeometryType::Multipatch)
        return Around(BufferShape(shape, 0), meters, style);
    const bool isArea = shape.Type() == GeometryType::Polygon;
    if (shape.IsEmpty() || !std::isfinite(meters) || (meters <= 0 && !isArea))
        return Geometry(GeometryType::Polygon);

    Geometry dense = DensifyForGeodesy(shape, m_reference);
    dense.SetAwareness(false, false);
    BufferStyle effective{.verticesPerCircle = std::max(style.verticesPerCircle, c_verticesPerTrueCircle)};
    if (shape.Type() == GeometryType::Polyline) {
        effective.side = style.side;
        effective.cap = style.cap == BufferCap::Flat ? BufferCap::Flat : BufferCap::Round;
    }
    const Geometry result = meters == 0                         ? BufferShape(dense, 0)
                            : std::abs(meters) > c_longestStage ? InStages(dense, meters, effective)
                                                                : Whole(dense, meters, effective);
    return isArea && style.outsideOnly ? buffer::BandBetween(dense, result, meters) : result;
}

Geometry GeodesicBuffer::Around(const AreaFaces& area, double meters, const BufferStyle& style) const {
    if (area.covered.IsEmpty() || !std::isfinite(meters) || meters == 0 || std::abs(meters) > c_longestStage)
        return Around(area.covered, meters, style);
    AreaFaces places{.covered = m_frame.ToPlaces(DensifyForGeodesy(area.covered, m_reference)),
                     .enclosed = m_frame.ToPlaces(DensifyForGeodesy(area.enclosed, m_reference)),
                     .gaps = m_frame.ToPlaces(DensifyForGeodesy(area.gaps, m_reference))};
    if (places.covered.IsEmpty())
        return Geometry(GeometryType::Polygon);
    const LocalPlane plane(m_frame, places.covered.XY().front());
    auto covered = plane.ShapeOf(places.covered), enclosed = plane.ShapeOf(places.enclosed),
         gaps = plane.ShapeOf(places.gaps);
    if (!covered || !enclosed || !gaps)
        return Around(area.covered, meters, style);
    const AreaFaces local{std::move(*covered), std::move(*enclosed), std::move(*gaps)};
    BufferStyle effective{.outsideOnly = style.outsideOnly,
                          .verticesPerCircle = std::max(style.verticesPerCircle, c_verticesPerTrueCircle)};
    return Mended(plane.Draw(BufferShape(local, meters, effective)));
}

Geometry GeodesicBuffer::InStages(const Geometry& shape, double meters, const BufferStyle& style) const {
    if (!IsFullyRound(style))
        throw Error(Format("A geodesic buffer of {} meters must have round ends and lie on both sides.", meters));
    const double first = std::copysign(c_longestStage, meters);
    return Around(Whole(shape, first, style), std::clamp(meters, -c_halfMeridian, c_halfMeridian) - first, style);
}

Geometry GeodesicBuffer::Whole(const Geometry& shape, double meters, const BufferStyle& style) const {
    const Geometry places = m_frame.ToPlaces(shape);
    if (places.IsEmpty())
        return Geometry(GeometryType::Polygon);
    const LocalPlane plane(m_frame, places.XY().front());
    if (const auto local = plane.ShapeOf(places))
        return Mended(plane.Draw(BufferShape(*local, meters, style)));

    Geometry alongOutline = FromStretches(meters > 0 ? places : TrueOutline(places), std::abs(meters), style);
    if (shape.Type() != GeometryType::Polygon)
        return alongOutline;
    // Longitudes from 0 to 360 have to be brought to where the stretches have been drawn.
    const bool isBeyondMap =
        m_reference.IsGeographic() && std::abs(places.Envelope().Center().x) + places.Envelope().Width() / 2 > 180.001;
    const Geometry area = isBeyondMap ? m_frame.FromPlaces(places) : shape;
    return meters > 0 ? Union(area, alongOutline) : Difference(area, alongOutline);
}

Geometry GeodesicBuffer::FromStretches(const Geometry& places, double meters, const BufferStyle& style) const {
    std::vector<Geometry> buffers;
    for (size_t i = 0; i < places.VertexCount() && places.Type() == GeometryType::Multipoint; ++i)
        AddStretches(m_frame, places.XY().subspan(i, 1), meters, style, buffers);
    for (size_t path = 0; path < places.PathCount(); ++path) {
        const std::span<const WKSPoint> points = places.PathXY(path);
        if (points.empty())
            continue;
        AddStretches(m_frame, points, meters, style, buffers);
        // Without round ends, the corner at which a closed path starts needs a stretch of its own.
        if (points.size() > 2 && points.front() == points.back() && !IsFullyRound(style)) {
            BufferStyle flat = style;
            flat.cap = BufferCap::Flat;
            AddStretches(m_frame, std::array{points.end()[-2], points[0], points[1]}, meters, flat, buffers);
        }
    }
    return buffers.size() == 1 ? Mended(buffers.front()) : buffer::UnionOfBuffers(std::move(buffers));
}

}  // namespace kessaline
