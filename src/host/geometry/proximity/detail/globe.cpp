/*
 * Measures geodesic distances between edges on an ellipsoid, keeping each end both as longitude
 * and latitude, for exact geodesics, and as a geocentric position, for boxes, planes and
 * crossings. `EdgesOf` cuts shapes into edges short enough to stand for arcs in planes through the
 * centre, which the ray and crossing tests rely on. `LeastDistance` and `AreBeyond` rule pairs out
 * before the iterations of `ToEdge`. Separations hold places until `Complete`, which has to come
 * last.
 */
#include "host/geometry/proximity/detail/globe.h"

#include <numbers>

#include "host/geometry/proximity/detail/plane.h"

namespace kessaline::proximity {
namespace {

constexpr double c_degree = std::numbers::pi / 180;
/// In meters. A geodesic of this length stays within a centimeter of the plane through its ends and the centre.
constexpr double c_longestEdge = 20'000;
/// In meters: what rounding does to geocentric positions, and more.
constexpr double c_rounding = 1e-6;
/// Any direction would do, as long as no data is aligned with it.
constexpr Vector3 c_endOfRays{-0.371'390'676'354'103'7, -0.557'086'014'531'155'6, -0.742'781'352'708'207'4};

/// Where a chord passes through a plane that holds the centre.
std::optional<double> ShareAtPlane(const Globe::Edge& edge, Vector3 normal) {
    // A position on the plane counts with those below it, so a path that passes through at a
    // shared vertex is counted once. As the signs differ, the divisor is not 0: 3 and -1 give 3 /
    // 4 of the chord.
    const double from = Dot(normal, edge.fromPosition), to = Dot(normal, edge.toPosition);
    return (from > 0) != (to > 0) ? std::optional(from / (from - to)) : std::nullopt;
}

// Equals the product of the two positions, but the short difference keeps digits that rounding
// would take from two long, nearly parallel vectors.
Vector3 NormalOf(const Globe::Edge& edge) {
    return Cross(edge.fromPosition, edge.toPosition - edge.fromPosition);
}

double HalfDiagonal(const Globe::Bounds& box) {
    return Length(Vector3::Of(box.high) - Vector3::Of(box.low)) / 2;
}

Separation Reversed(const Separation& separation) {
    return {separation.distance, separation.to, separation.from};
}

}  // namespace

Box<3> Globe::Edge::Bounds() const {
    const Vector3 &a = fromPosition, &b = toPosition;
    return {{std::min(a.x, b.x) - bulge, std::min(a.y, b.y) - bulge, std::min(a.z, b.z) - bulge},
            {std::max(a.x, b.x) + bulge, std::max(a.y, b.y) + bulge, std::max(a.z, b.z) + bulge}};
}

Globe::Ray::Ray(const Edge& edge) : m_start(edge.fromPosition), m_normal(Cross(m_start, c_endOfRays)) {}

bool Globe::Ray::MayMeet(const Bounds& box) const {
    const auto corner = [&](double sign) {
        return Vector3{(m_normal.x * sign > 0 ? box.high : box.low)[0], (m_normal.y * sign > 0 ? box.high : box.low)[1],
                       (m_normal.z * sign > 0 ? box.high : box.low)[2]};
    };
    // The corners with the least and the greatest product lie on either side of the plane if the
    // box meets it. That takes in the far half of the great circle too, which `Crosses` rules out.
    return Dot(m_normal, corner(-1)) <= 0 && Dot(m_normal, corner(1)) >= 0;
}

bool Globe::Ray::Crosses(const Edge& edge) const {
    const auto share = ShareAtPlane(edge, m_normal);
    if (!share)
        return false;
    const Vector3 crossing = edge.fromPosition + (edge.toPosition - edge.fromPosition) * *share;
    // Both hold only on the shorter arc from the start to the end of rays. A crossing at the start
    // itself gives 0 and does not count.
    return Dot(Cross(m_start, crossing), m_normal) > 0 && Dot(Cross(crossing, c_endOfRays), m_normal) > 0;
}

// a / (1 - f) is the radius of curvature at the poles, the ellipsoid's greatest, and 1.001 adds a
// margin: 6,378,137 m and 1 / 298.257 give about 6,406 km.
Globe::Globe(const SpatialReference& reference)
    : m_frame(reference),
      m_geodesy(m_frame.GetGeodesy()),
      m_radius(1.001 * reference.GetEllipsoid().semiMajorAxis / (1 - reference.GetEllipsoid().flattening)),
      m_flattening(reference.GetEllipsoid().flattening) {
    for (WKSPoint place : {WKSPoint{0, 0}, {90, 0}, {180, 0}, {-90, 0}, {0, 90}, {0, -90}})
        m_endsOfAxes.push_back(EdgeBetween(place, place, true));
}

Globe::Edge Globe::EdgeBetween(WKSPoint from, WKSPoint to, bool startsPart) const {
    const Vector3 a = Vector3::Of(m_geodesy.Geocentric(from)), b = Vector3::Of(m_geodesy.Geocentric(to));
    // An arc rises about d² / 8R above a chord of length d; the 7 leaves room for sharper
    // curvature and rounding. A chord of 20 km gets about 8.9 m.
    return {from, to, a, b, static_cast<float>(Dot(b - a, b - a) / (7 * m_radius)), startsPart};
}

std::vector<Globe::Edge> Globe::EdgesOf(const Geometry& shape) const {
    std::vector<Edge> edges;
    edges.reserve(shape.VertexCount());
    ForEachEdge(m_frame.ToPlaces(shape), [&](WKSPoint from, WKSPoint to, bool startsPart) {
        const Edge whole = EdgeBetween(from, to, startsPart);
        if (Length(whole.toPosition - whole.fromPosition) <= c_longestEdge)
            return edges.push_back(whole);
        const GeodeticLine line = m_geodesy.LineBetween(from, to);
        const double steps = std::ceil(line.length / c_longestEdge);
        for (double step = 1; step <= steps; ++step) {
            // 50 km make 3 steps of 16.7 km. The last ends at `to` itself, not at a computed
            // point, so that neighbouring edges share their vertex exactly.
            const WKSPoint next = step == steps ? to : line.pointAt(line.length * step / steps);
            edges.push_back(EdgeBetween(std::exchange(from, next), next, startsPart && step == 1));
        }
    });
    return edges;
}

bool Globe::SurroundsEndOfRays(std::span<const Edge> edges) const {
    // The triangles from the opposite place sum to the polygon's area, less the whole sphere if it holds this one.
    const Vector3 apex = c_endOfRays * -1;
    double solidAngle = 0;
    for (const Edge& edge : edges) {
        const Vector3 a = Unit(edge.fromPosition), b = Unit(edge.toPosition);
        solidAngle += 2 * std::atan2(Dot(apex, Cross(a, b)), 1 + Dot(apex, a) + Dot(a, b) + Dot(b, apex));
    }
    // An area of 0.1 sums to 0.1 with the end of rays outside, and to 0.1 - 4π, about -12.5, with
    // it inside. The sign depends on the direction of the rings, hence the absolute value.
    return std::abs(solidAngle) > 2 * std::numbers::pi;
}

bool Globe::Straddles(const Bounds& bounds, Vector3 endOfAxis) {
    const double coordinates[] = {endOfAxis.x, endOfAxis.y, endOfAxis.z};
    for (size_t axis = 0; axis < 3; ++axis) {
        // Rounding can leave a coordinate that should be 0 slightly off it, hence the meter. The
        // axis's own coordinate is not tested, so `contains` has to tell its two ends apart.
        if (std::abs(coordinates[axis]) < 1 && (bounds.low[axis] > 0 || bounds.high[axis] < 0))
            return false;
    }
    return true;
}

// Must not exceed the true distance: the search drops pairs of nodes by it, and would lose the
// nearest edges.
double Globe::LeastDistance(const Bounds& a, const Bounds& b) const {
    const double chord = std::max(a.GapTo(b) - c_rounding, 0.0);
    const double least = 2 * m_radius * std::asin(chord / (2 * m_radius));
    if (least < m_radius / 3)
        return least;

    // Far away a chord says too little, by hundreds of kilometers near the antipode, so small boxes get a geodesic.
    const double sizes = 1.05 * (HalfDiagonal(a) + HalfDiagonal(b));
    if (sizes > least / 30)
        return least;
    // By the triangle inequality, no two points of the boxes are nearer than their middles less
    // both sizes.
    return std::max(least, m_geodesy.Inverse(PlaceAmid(a), PlaceAmid(b)).distance - sizes - 1000 * c_rounding);
}

WKSPoint Globe::PlaceAmid(const Bounds& box) const {
    const Vector3 middle = Vector3::Of(box.low) + Vector3::Of(box.high);
    // Only the direction of the middle matters, so it is not halved. The squared factor turns
    // geocentric latitude into geodetic.
    const double fromAxis = std::hypot(middle.x, middle.y) * (1 - m_flattening) * (1 - m_flattening);
    return {std::atan2(middle.y, middle.x) / c_degree, std::atan2(middle.z, fromAxis) / c_degree};
}

/// Along edges that are far apart for their length, the distance sags only a little below that of their ends.
bool Globe::AreBeyond(const Edge& a, const Edge& b, double limit) const {
    const double lengths = Length(a.toPosition - a.fromPosition) + Length(b.toPosition - b.fromPosition);
    if (limit < 4 * lengths)
        return false;
    // Edges of 20 km each and a limit of 200 km give a bar of 202 km. An infinite limit gives an
    // infinite bar, so nothing is beyond it.
    const double bar = limit + lengths * lengths / (4 * limit);
    const auto isBeyond = [&](WKSPoint one, WKSPoint other) { return m_geodesy.Inverse(one, other).distance > bar; };
    return isBeyond(a.from, b.from) && isBeyond(a.to, b.to) && isBeyond(a.from, b.to) && isBeyond(a.to, b.from);
}

Separation Globe::ToEdge(WKSPoint place, const Edge& edge) const {
    const GeodesicCourse fromStart = m_geodesy.Inverse(edge.from, place);
    Separation nearest{fromStart.distance, place, edge.from};
    if (edge.from == edge.to)
        return nearest;

    // Each step goes to where the foot would be on a sphere, which gains more than two digits on the ellipsoid.
    const GeodesicCourse whole = m_geodesy.Inverse(edge.from, edge.to);
    GeodesicCourse toPlace = fromStart;
    double along = 0, heading = whole.startAzimuth;
    for (int round = 0; round < 8; ++round) {
        const double arc = toPlace.distance / m_radius, turn = (toPlace.startAzimuth - heading) * c_degree;
        // Solves the right-angled spherical triangle for its side along the edge. A place behind
        // the start gives a negative step, which is clamped to 0.
        const double step = m_radius * std::atan2(std::sin(arc) * std::cos(turn), std::cos(arc));
        const double next = std::clamp(along + step, 0.0, whole.distance);
        if (std::abs(next - along) < c_rounding)
            break;
        along = next;
        const WKSPoint foot =
            along == whole.distance ? edge.to : m_geodesy.Direct(edge.from, whole.startAzimuth, along);
        // The heading at the foot is taken from the farther end, since an azimuth over a tiny
        // distance is mostly rounding.
        heading = along < whole.distance / 2 ? m_geodesy.Inverse(foot, edge.to).startAzimuth
                                             : m_geodesy.Inverse(edge.from, foot).endAzimuth;
        toPlace = m_geodesy.Inverse(foot, place);
        if (toPlace.distance <= nearest.distance + c_rounding)
            nearest = {toPlace.distance, place, foot};
    }
    // Touching edges thus get exactly 0 and one shared place.
    return nearest.distance < c_rounding ? Separation{0, place, place} : nearest;
}

std::optional<WKSPoint> Globe::Crossing(const Edge& a, const Edge& b) const {
    const auto share = ShareAtPlane(a, NormalOf(b));
    // Planes through the centre also meet on the opposite side of the earth, which the gap between
    // the boxes excludes.
    if (!share || !ShareAtPlane(b, NormalOf(a)) || a.Bounds().GapTo(b.Bounds()) > 0)
        return std::nullopt;
    const GeodeticLine line = m_geodesy.LineBetween(a.from, a.to);
    const WKSPoint place = line.pointAt(line.length * *share);
    // Edges along one geodesic seem to cross wherever rounding has it.
    constexpr double c_planeToGeodesic = 0.1;
    return ToEdge(place, b).distance < c_planeToGeodesic ? std::optional(place) : std::nullopt;
}

Separation Globe::Between(const Edge& a, const Edge& b, double limit) const {
    if (a.from == a.to)
        return ToEdge(a.from, b);
    if (b.from == b.to)
        return Reversed(ToEdge(b.from, a));
    if (AreBeyond(a, b, limit))
        return {c_infinity};
    if (const auto crossing = Crossing(a, b))
        return {0, *crossing, *crossing};
    // Short edges that do not cross are nearest at an end of one of them. Reversing keeps `from`
    // on `a` throughout.
    return std::min({ToEdge(a.from, b), ToEdge(a.to, b), Reversed(ToEdge(b.from, a)), Reversed(ToEdge(b.to, a))},
                    IsNearer);
}

Separation Globe::Complete(Separation separation) const {
    // Needs the places, so it comes before they become points of the map.
    separation.angle = separation.distance > 0 ? m_geodesy.Inverse(separation.from, separation.to).startAzimuth : 0;
    for (WKSPoint* place : {&separation.from, &separation.to})
        *place = m_frame.FromPlace(*place).value_or(WKSPoint{c_nan, c_nan});
    return separation;
}

}  // namespace kessaline::proximity
