#include "host/geometry/geodesy/detail/valid_area.h"

#include <numbers>

#include "host/geometry/densify.h"
#include "host/geometry/geodesy/detail/clipping.h"
#include "host/geometry/geodesy/geodesy.h"
#include "host/geometry/geodesy_library.h"

namespace kessaline {
namespace {

constexpr double c_degree = std::numbers::pi / 180;

/// About a centimeter. Data that overshoot the edge of the world by less have no sliver cut off.
constexpr double c_slack = 1e-7;

bool IsAnyOf(StringView name, std::initializer_list<StringView> names) {
    return std::ranges::find(names, name) != names.end();
}

/// The parameters of the step that projects.
class ProjectionStep {
public:
    explicit ProjectionStep(StringView pipeline) {
        for (const String& word : Split(pipeline, ' ')) {
            const StringArray sides = Split(word, '=');
            if (sides.size() != 2)
                continue;
            if (sides[0] == "+proj" && !IsAnyOf(sides[1], {"pipeline", "unitconvert", "axisswap", "longlat", "noop"}))
                name = sides[1];
            else if (const auto number = ParseDouble(sides[1]))
                m_numbers[sides[0]] = *number;
        }
    }

    double Number(const String& key, double otherwise = 0) const {
        const auto found = m_numbers.find("+" + key);
        return found == m_numbers.end() ? otherwise : found->second;
    }

    String name;

private:
    std::map<String, double> m_numbers;
};

/// For a projection about a point: how many degrees from there it can be used.
std::optional<double> RadiusOf(const ProjectionStep& step, double semiMajorAxis) {
    if (IsAnyOf(step.name, {"laea", "aeqd"}))
        return 179;
    if (IsAnyOf(step.name, {"stere", "sterea"}))
        return 170;
    if (step.name == "ortho")
        return 89.5;
    if (step.name == "gnom")
        return 80;
    if (IsAnyOf(step.name, {"cass", "omerc", "somerc", "krovak", "labrd", "nzmg"}))
        return 40;
    // The margin allows for the horizon of an ellipsoid.
    if (IsAnyOf(step.name, {"geos", "nsper"}))
        return std::acos(semiMajorAxis / (semiMajorAxis + step.Number("h"))) / c_degree * 0.995;
    return std::nullopt;
}

void LimitToCap(ValidArea& area, double radius) {
    const double latitude = area.center.y;
    area.hasEdge = false;
    area.south = std::max(-90.0, latitude - radius);
    area.north = std::min(90.0, latitude + radius);
    if (std::abs(latitude) == 90)
        return;
    const GeodesyLibrary& geodesics = Geodesics();
    area.halfWidth = [&geodesics, cosRadius = geodesics.cosineOfDegrees(radius),
                      sine = geodesics.sineOfDegrees(latitude),
                      cosine = geodesics.cosineOfDegrees(latitude)](double y) {
        const double cosWidth =
            (cosRadius - sine * geodesics.sineOfDegrees(y)) / std::max(cosine * geodesics.cosineOfDegrees(y), 1e-300);
        return cosWidth <= -1 ? 180 : std::acos(std::min(cosWidth, 1.0)) / c_degree;
    };
}

/// The whole turns, in degrees, that bring a longitude nearest to the central meridian.
double TurnsTowards(const ValidArea& area, double longitude) {
    return std::abs(longitude - area.center.x) <= 180 + c_slack ? 0
                                                                : 360 * std::round((area.center.x - longitude) / 360);
}

bool Contains(const ValidArea& area, WKSPoint place) {
    return area.south - c_slack <= place.y && place.y <= area.north + c_slack &&
           std::abs(place.x - area.center.x) <= (area.halfWidth ? area.halfWidth(place.y) : 180) + c_slack;
}

/// Fits a shape that needs no cutting, as nearly all do.
bool FitWhole(const ValidArea& area, Geometry& shape, const WKSEnvelope& envelope, Longitudes longitudes) {
    const bool isPolar = !area.hasEdge && !area.halfWidth;
    const double turns = TurnsTowards(area, envelope.Center().x);
    if (longitudes.wrap && envelope.Width() >= 180 && !isPolar)
        return false;
    const bool fits = std::ranges::all_of(shape.XY(), [&](WKSPoint place) {
        const bool mayHaveAnyLongitude = longitudes.wrap && std::abs(place.y) == 90 && area.hasEdge;
        return !mayHaveAnyLongitude && Contains(area, {isPolar ? area.center.x : place.x + turns, place.y});
    });
    if (fits) {
        for (WKSPoint& place : shape.XY())
            place = {place.x + turns, std::clamp(place.y, -90.0, 90.0)};
    }
    return fits;
}

/// Whether two neighbouring vertices of a ring lie on the meridian, as where a map cut the shape at its edge.
bool FollowsMeridian(const Geometry& polygon, double meridian) {
    const auto isOn = [&](WKSPoint place) {
        return std::abs(std::remainder(place.x - meridian, 360)) < c_weldTolerance;
    };
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
        const std::span<const WKSPoint> xy = polygon.PathXY(ring);
        for (size_t i = 1; i < xy.size(); ++i) {
            if (isOn(xy[i]) && isOn(xy[i - 1]))
                return true;
        }
    }
    return false;
}

/// Cuts the paths of one shape.
class Cutter {
public:
    Cutter(const ValidArea& area, const Geometry& shape)
        : m_area(area), m_isPolygon(shape.Type() == GeometryType::Polygon) {
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            VertexPath vertices;
            for (size_t i = shape.Path(path).begin; i < shape.Path(path).end; ++i)
                vertices.push_back(shape.VertexAt(i));
            if (vertices.size() < 2)
                continue;
            if (m_isPolygon && vertices.back().XY() != vertices.front().XY())
                vertices.push_back(vertices.front());
            m_paths.push_back(std::move(vertices));
        }
    }

    void TakeShortWays(double enclosedPole) {
        for (VertexPath& path : m_paths) {
            Unroll(path);
            if (!m_isPolygon || std::abs(path.back().x - path.front().x) < 180)
                continue;
            CloseOverPole(path, m_area.center.x + 180, enclosedPole != 0 ? enclosedPole : NearerPole(path));
            m_mergesOnBorders = true;
        }
    }

    /// A straight segment can pass through a curved area although both its ends lie outside.
    void Subdivide(const Geometry& like) { m_paths = Cutter(m_area, Densify(Result(like), {.length = 1})).m_paths; }

    void Cut() {
        VertexPaths result;
        if (m_isPolygon) {
            for (const VertexPath& ring : m_paths)
                std::ranges::move(CopiesInView(ring), std::back_inserter(result));
            result = Clip(std::move(result));
        } else {
            for (const VertexPath& line : m_paths)
                std::ranges::move(Clip(CopiesInView(line)), std::back_inserter(result));
        }
        m_paths = std::move(result);
    }

    void Weld(double meridian) {
        m_paths = WeldRings(std::move(m_paths), meridian, m_area.step);
        // What closed a ring over the pole is left as a ring of its own.
        std::erase_if(m_paths, [](const VertexPath& ring) {
            return std::ranges::all_of(ring,
                                       [&](const Vertex& v) { return v.y == ring.front().y && std::abs(v.y) >= 90; });
        });
    }

    /// The signed area of the rings, each taking the smaller side and holes running against exteriors, or the length
    /// of the lines. The cut takes segments as straight in degrees, as on a map of the world, and so do the measures.
    /// On a map without an edge, where the cut leaves longitudes as they come, each segment takes the short way.
    double Measure(const Geodesy& geodesy, bool takesShortWays) const {
        constexpr double c_measureStep = 0.25;
        double sum = 0;
        std::vector<WKSPoint> places;
        for (const VertexPath& path : m_paths) {
            places.clear();
            for (size_t i = 0; i < path.size(); ++i) {
                const WKSPoint to{path[i].x, std::clamp(path[i].y, -90.0, 90.0)};
                if (i > 0) {
                    const WKSPoint from = places.back();
                    WKSPoint way = to - from;
                    if (takesShortWays)
                        way.x = std::remainder(way.x, 360);
                    const double steps = std::ceil(std::max(std::abs(way.x), std::abs(way.y)) / c_measureStep);
                    for (double step = 1; step < steps; ++step)
                        places.push_back(from + way * (step / steps));
                }
                places.push_back(to);
            }
            if (m_isPolygon) {
                sum += geodesy.RingArea(places);
                continue;
            }
            for (size_t i = 1; i < places.size(); ++i)
                sum += geodesy.Inverse(places[i - 1], places[i]).distance;
        }
        return sum;
    }

    Geometry Result(const Geometry& like) const {
        Geometry shape = like.EmptyLike(like.Type());
        for (const VertexPath& path : m_paths) {
            shape.BeginPath();
            for (const Vertex& vertex : path)
                shape.AddVertex({vertex.x, std::clamp(vertex.y, -90.0, 90.0), vertex.z, vertex.m});
        }
        return shape;
    }

private:
    static double NearerPole(const VertexPath& ring) {
        double sum = 0;
        for (size_t i = 1; i < ring.size(); ++i)
            sum += (ring[i].x - ring[i - 1].x) * (ring[i].y + ring[i - 1].y);
        return std::copysign(90, sum * (ring.back().x - ring.front().x));
    }

    /// The path moved by each number of turns that brings some of it into view; first the one that shows its start.
    VertexPaths CopiesInView(const VertexPath& path) const {
        const auto [west, east] = std::ranges::minmax(path, {}, &Vertex::x);
        const double first = TurnsTowards(m_area, std::min(west.x + 2 * c_slack, east.x));
        const double last = TurnsTowards(m_area, std::max(east.x - 2 * c_slack, west.x));
        VertexPaths copies;
        for (double turns = first; turns >= std::min(first, last); turns -= 360) {
            for (Vertex& vertex : copies.emplace_back(path))
                vertex.x += turns;
        }
        if (path.front().x > path.back().x)
            std::ranges::reverse(copies);
        return copies;
    }

    VertexPaths Clip(VertexPaths paths) const {
        const auto meridian = [&](double sign) {
            return [this, sign](double y) {
                return m_area.center.x + sign * (m_area.halfWidth ? m_area.halfWidth(y) : 180);
            };
        };
        const double meridianStep = m_area.halfWidth ? m_area.step / 10 : m_area.step;
        for (const Border& border : {Border{Border::Side::South, [&](double) { return m_area.south; }, m_area.step},
                                     Border{Border::Side::North, [&](double) { return m_area.north; }, m_area.step},
                                     Border{Border::Side::West, meridian(-1), meridianStep},
                                     Border{Border::Side::East, meridian(1), meridianStep}}) {
            const auto isBeyond = [&](const Vertex& vertex) { return border.Depth(vertex) < -c_slack; };
            if (m_mergesOnBorders || std::ranges::any_of(paths | std::views::join, isBeyond))
                paths = m_isPolygon ? ClipRings(paths, border) : ClipLines(paths, border);
        }
        return paths;
    }

    const ValidArea& m_area;
    bool m_isPolygon;
    /// Rings that were closed over a pole lie on top of each other there, which clipping resolves.
    bool m_mergesOnBorders = false;
    VertexPaths m_paths;
};

}  // namespace

ValidArea ValidArea::OfProjection(StringView pipeline, double primeMeridian, double semiMajorAxis) {
    const ProjectionStep step(pipeline);
    ValidArea area;
    area.step = 1;
    const double longitude =
        step.name == "utm" ? 6 * step.Number("zone") - 183 : step.Number("lonc", step.Number("lon_0"));
    area.center = {longitude + primeMeridian, step.Number("lat_0")};

    if (const auto radius = RadiusOf(step, semiMajorAxis)) {
        LimitToCap(area, *radius);
    } else if (IsAnyOf(step.name, {"tmerc", "utm", "etmerc", "gstmerc"})) {
        // It fails where the equator is a quarter turn from the central meridian, but is sound all round the poles.
        area.hasEdge = false;
        area.halfWidth = [](double y) { return std::clamp(75 + 10 * (std::abs(y) - 60), 75.0, 180.0); };
    } else if (IsAnyOf(step.name, {"merc", "webmerc", "cc"})) {
        area.south = -89;
        area.north = 89;
    } else if (step.name == "ob_tran") {
        // A rotated pole shows the whole earth, torn open along a great circle that is no meridian of it.
        area.hasEdge = false;
    } else if (step.name == "lcc") {
        const bool opensSouthwards = step.Number("lat_1") + step.Number("lat_2", step.Number("lat_1")) > 0;
        (opensSouthwards ? area.south : area.north) = opensSouthwards ? -85 : 85;
    }
    return area;
}

std::optional<WKSPoint> ValidArea::Fit(WKSPoint place) const {
    place.x += TurnsTowards(*this, place.x);
    return Contains(*this, place) ? std::optional(WKSPoint{place.x, std::clamp(place.y, -90.0, 90.0)}) : std::nullopt;
}

bool ValidArea::Fit(Geometry& shape, Longitudes longitudes, CutMeasure* measure) const {
    const WKSEnvelope envelope = shape.Envelope();
    const bool isPolygon = shape.Type() == GeometryType::Polygon;
    // A polygon that was cut for another map is made whole again where this one has no edge: one that reaches all
    // round the earth was cut at its western meridian, and one that runs along the edge of its own map at that edge.
    const auto isTornAt = [&](double meridian) {
        return hasEdge && std::abs(std::remainder(meridian - center.x, 360)) >= 180 - c_slack;
    };
    std::optional<double> oldCut;
    if (isPolygon && !longitudes.wrap && std::abs(envelope.Width() - 360) < c_slack && !isTornAt(envelope.xMin))
        oldCut = envelope.xMin;
    else if (isPolygon && longitudes.edge && !isTornAt(*longitudes.edge) && FollowsMeridian(shape, *longitudes.edge))
        oldCut = longitudes.edge;
    if (!oldCut && FitWhole(*this, shape, envelope, longitudes))
        return false;

    Cutter cutter(*this, shape);
    if (longitudes.wrap)
        cutter.TakeShortWays(longitudes.enclosedPole);
    if (halfWidth)
        cutter.Subdivide(shape);
    // The vertices that the cut adds follow its border closely, so the two measures differ by what was left out.
    const std::optional<Geodesy> geodesy = measure ? std::optional(Geodesy(measure->ellipsoid)) : std::nullopt;
    const double whole = geodesy ? std::abs(cutter.Measure(*geodesy, longitudes.wrap)) : 0;
    cutter.Cut();
    if (oldCut)
        cutter.Weld(*oldCut);
    if (isPolygon && !hasEdge)
        cutter.Weld(center.x + 180);
    if (geodesy && whole > 0)
        measure->share = std::clamp(1 - std::abs(cutter.Measure(*geodesy, !hasEdge)) / whole, 0.0, 1.0);
    shape = cutter.Result(shape);
    return true;
}

}  // namespace kessaline
