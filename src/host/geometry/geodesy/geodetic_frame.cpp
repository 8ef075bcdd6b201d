#include "host/geometry/geodesy/geodetic_frame.h"

#include <numbers>

#include "host/geometry/densify.h"
#include "host/geometry/geodesy/detail/map_plane.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_mostVertices = 50e6;
/// Ten times round the earth; more is a number that stands for "no value".
constexpr double c_longestLine = 400e6;

/// How far a place lies east of a meridian, in degrees, between -180 and 180.
double EastOf(WKSPoint place, double meridian) {
    return std::remainder(place.x - meridian, 360);
}

/// The distance at which a stretch of a line crosses the meridian, between two distances at which it lies on either
/// side of it.
double Crossing(const GeodeticLine& line, double meridian, double from, double to) {
    const bool fromIsWest = EastOf(line.pointAt(from), meridian) < 0;
    // Halving until the distances are neighbouring doubles puts the place within a nanometer of the meridian.
    for (int i = 0; i < 200; ++i) {
        const double middle = from + (to - from) / 2;
        if (middle == from || middle == to)
            break;
        ((EastOf(line.pointAt(middle), meridian) < 0) == fromIsWest ? from : to) = middle;
    }
    return from + (to - from) / 2;
}

/// Adds the vertices between a line's ends, and one where it crosses the map's edge, so that the cut there lies on
/// the line itself rather than on a chord between two of its vertices.
void AddInterior(const GeodeticLine& line, const Vertex& start, const Vertex& end, double step,
                 std::optional<double> edge, Geometry& places) {
    // The allowance keeps a line that is a whole number of steps long from getting one more through rounding.
    const double steps = std::ceil(std::abs(line.length) / step - 1e-9);
    if (steps + static_cast<double>(places.VertexCount()) > c_mostVertices)
        throw Error(
            Format("A vertex every {} meters would give a shape of more than {} vertices. Use a longer distance.", step,
                   static_cast<int64_t>(c_mostVertices)));
    const auto add = [&](WKSPoint place, double share) {
        const Vertex between = Interpolate(start, end, share);
        places.AddVertex({place.x, place.y, between.z, between.m});
    };
    WKSPoint previous = start.XY();
    for (double i = 1; i <= steps; ++i) {
        const double distance = line.length * i / steps;
        const WKSPoint place = i < steps ? line.pointAt(distance) : end.XY();
        // A stretch is short enough to take the short way round, so it crosses the edge where its ends lie on either
        // side of it less than half a turn apart.
        if (edge) {
            const double west = EastOf(previous, *edge), east = EastOf(place, *edge);
            if (west * east < 0 && std::abs(east - west) < 180) {
                const double cut = Crossing(line, *edge, line.length * (i - 1) / steps, distance);
                add({*edge, line.pointAt(cut).y}, cut / line.length);
            }
        }
        if (i < steps)
            add(place, i / steps);
        previous = place;
    }
}

Geometry PlacesAlong(const GeodeticLine& line, WKSPoint start, WKSPoint end, double step, std::optional<double> edge) {
    Geometry places(GeometryType::Polyline);
    if (line.length != 0 && std::abs(line.length) <= c_longestLine && IsFinite(start) && IsFinite(end)) {
        places.BeginPath();
        places.AddPoint(start);
        AddInterior(line, {start.x, start.y}, {end.x, end.y}, step, edge, places);
        places.AddPoint(end);
    }
    return places;
}

}  // namespace

GeodeticFrame::GeodeticFrame(const SpatialReference& reference)
    : m_plane(std::make_shared<MapPlane>(reference)),
      m_geodesy(reference.GetEllipsoid()),
      m_tolerance(reference.XYTolerance()) {}

std::optional<WKSPoint> GeodeticFrame::ToPlace(WKSPoint point) const {
    return m_plane->ToPlaces({&point, 1}) && std::abs(point.y) <= 90 ? std::optional(point) : std::nullopt;
}

std::optional<WKSPoint> GeodeticFrame::FromPlace(WKSPoint place) const {
    return m_plane->FromPlace(place);
}

Geometry GeodeticFrame::ToPlaces(const Geometry& shape) const {
    Geometry places = Linearize(shape, m_tolerance);
    for (WKSPoint& point : places.XY()) {
        const auto place = ToPlace(point);
        if (!place)
            return shape.EmptyLike(shape.Type());
        point = *place;
    }
    if (m_plane->IsMirrored())
        ReverseRings(places);
    return places;
}

Geometry GeodeticFrame::FromPlaces(Geometry places) const {
    if (!places.IsEmpty())
        m_plane->FromPlaces(places, {.wrap = true});
    return places;
}

Geometry GeodeticFrame::Draw(const GeodeticLine& line, double step) const {
    return FromPlaces(PlacesAlong(line, line.pointAt(0), line.pointAt(line.length), step, m_plane->Edge()));
}

Geometry GeodeticFrame::DrawBetween(WKSPoint start, WKSPoint end, GeodeticType type, double step) const {
    const auto from = ToPlace(start), to = ToPlace(end);
    if (!from || !to || start == end)
        return Geometry(GeometryType::Polyline);
    Geometry line = FromPlaces(PlacesAlong(m_geodesy.LineBetween(*from, *to, type), *from, *to, step, m_plane->Edge()));
    if (line.IsEmpty())
        return line;
    // The way to the ellipsoid and back moves a point by its last digits; clipping may have moved it much further.
    for (auto [vertex, given] : {std::pair(&line.XY().front(), start), std::pair(&line.XY().back(), end)}) {
        if (Distance(*vertex, given) < m_tolerance)
            *vertex = given;
    }
    return line;
}

Geometry GeodeticFrame::DrawEllipse(WKSPoint center, double semiMajor, double semiMinor, double azimuth) const {
    constexpr double c_degree = std::numbers::pi / 180;
    Geometry outline(GeometryType::Polyline);
    outline.BeginPath();
    for (int degrees = 0; degrees < 360; ++degrees) {
        const double along = semiMajor * std::cos(degrees * c_degree),
                     across = semiMinor * std::sin(degrees * c_degree);
        outline.AddPoint(
            m_geodesy.Direct(center, azimuth + std::atan2(across, along) / c_degree, std::hypot(along, across)));
    }
    outline.CloseRing();
    return FromPlaces(std::move(outline));
}

Geometry GeodeticFrame::Densify(const Geometry& shape, GeodeticType type, double step) const {
    const Geometry places = ToPlaces(shape);
    Geometry dense = places.EmptyLike(places.Type());
    for (size_t path = 0; path < places.PathCount(); ++path) {
        dense.BeginPath();
        for (size_t i = places.Path(path).begin; i < places.Path(path).end; ++i) {
            if (i > places.Path(path).begin) {
                const Vertex start = places.VertexAt(i - 1), end = places.VertexAt(i);
                AddInterior(m_geodesy.LineBetween(start.XY(), end.XY(), type), start, end, step, m_plane->Edge(),
                            dense);
            }
            dense.AddVertex(places.VertexAt(i));
        }
    }
    return FromPlaces(std::move(dense));
}

double GeodeticFrame::Length(const Geometry& shape, GeodeticType type) const {
    const Geometry places = ToPlaces(shape);
    double length = places.IsEmpty() && !shape.IsEmpty() ? c_nan : 0;
    for (size_t path = 0; path < places.PathCount(); ++path) {
        const std::span<const WKSPoint> xy = places.PathXY(path);
        for (size_t i = 1; i < xy.size(); ++i) {
            length += type == GeodeticType::Geodesic ? m_geodesy.Inverse(xy[i - 1], xy[i]).distance
                                                     : m_geodesy.LineBetween(xy[i - 1], xy[i], type).length;
        }
    }
    return length;
}

double GeodeticFrame::Area(const Geometry& polygon) const {
    if (polygon.Type() != GeometryType::Polygon || polygon.IsEmpty())
        return 0;
    const Geometry places = ToPlaces(polygon);
    double area = places.IsEmpty() ? c_nan : 0;
    for (size_t ring = 0; ring < places.PathCount(); ++ring)
        area += std::abs(m_geodesy.RingArea(places.PathXY(ring))) * (polygon.IsExteriorRing(ring) ? 1 : -1);
    return area;
}

}  // namespace kessaline
