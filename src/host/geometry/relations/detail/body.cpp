/*
 * Decides whether two shapes in space come within a distance of each other. The constructor breaks
 * a shape into straight edges and flat faces and keeps both in box trees, which the queries then
 * only read. `IsWithin` runs `Reaches` in both directions, holding the edges of one body against
 * the edges, the faces and the enclosed space of the other. The face tests skip the rim, so they
 * give a full answer only together with the comparison of edges.
 */
#include "host/geometry/relations/detail/body.h"

#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"

namespace kessaline::relations {
namespace {

Vector3 PlaceOf(const Geometry& shape, size_t vertex, double zScale) {
    const Vertex at = shape.VertexAt(vertex);
    return {at.x, at.y, std::isfinite(at.z) ? at.z * zScale : 0};
}

std::array<double, 3> Coordinates(Vector3 point) {
    return {point.x, point.y, point.z};
}

// Clamping the share keeps the foot on the segment. A segment without length takes share 0, which
// avoids dividing by 0 and measures to `from`.
double DistanceToSegment(Vector3 from, Vector3 to, Vector3 point) {
    const Vector3 way = to - from;
    const double share = Dot(way, way) > 0 ? std::clamp(Dot(point - from, way) / Dot(way, way), 0.0, 1.0) : 0;
    return Length(point - from - way * share);
}

}  // namespace

Body::Box Body::Edge::Bounds() const {
    Box box = Box::At(Coordinates(from));
    box.Include(Box::At(Coordinates(to)));
    return box;
}

bool Body::Edge::IsWithin(double distance, const Edge& other) const {
    if (std::min({DistanceToSegment(from, to, other.from), DistanceToSegment(from, to, other.to),
                  DistanceToSegment(other.from, other.to, from), DistanceToSegment(other.from, other.to, to)}) <=
        distance)
        return true;
    // Otherwise they are nearest, if anywhere, at the feet of their common perpendicular.
    const Vector3 way = to - from, otherWay = other.to - other.from, across = Cross(way, otherWay);
    // Parallel edges and edges without length end here: an end tested above is then among their
    // nearest points, and the division below would be by 0.
    if (Dot(across, across) == 0)
        return false;
    // For (0,0,0)-(2,0,0) and (1,-1,1)-(1,1,1), `across` is (0,0,4) and the share is 8 / 16 = 0.5,
    // so the foot is (1,0,0), at distance 1 from the other edge.
    const double share = Dot(Cross(other.from - from, otherWay), across) / Dot(across, across);
    return share > 0 && share < 1 && DistanceToSegment(other.from, other.to, from + way * share) <= distance;
}

double Body::Face::HeightOf(Vector3 point) const {
    return Dot(point - origin, normal);
}

bool Body::Face::IsBelow(Vector3 point) const {
    return LocateInPolygon(outline, {Dot(point - origin, uAxis), Dot(point - origin, vAxis)}) != Location::Outside;
}

// Height 0 counts as the lower side, so an edge within the plane does not pierce, and the divisor
// cannot be 0 once the sides differ. Heights 3 and -1 put the crossing at share 3 / 4 of the edge.
bool Body::Face::IsPiercedBy(const Edge& edge) const {
    const double from = HeightOf(edge.from), to = HeightOf(edge.to);
    return (from > 0) != (to > 0) && IsBelow(edge.from + (edge.to - edge.from) * (from / (from - to)));
}

bool Body::Face::IsWithin(double distance, const Edge& edge) const {
    const auto isNear = [&](Vector3 end) { return std::abs(HeightOf(end)) <= distance && IsBelow(end); };
    return isNear(edge.from) || isNear(edge.to) || IsPiercedBy(edge);
}

Body::Body(const Geometry& shape, double zScale) {
    const bool isMultipatch = shape.Type() == GeometryType::Multipatch;
    std::vector<Edge> edges;
    std::vector<Face> faces;
    for (const Geometry& part : isMultipatch ? Faces(shape) : Linearize(shape).Parts()) {
        if (!std::ranges::all_of(part.XY(), IsFinite) || part.IsEmpty())
            continue;
        const auto place = [&](size_t vertex) { return PlaceOf(part, vertex, zScale); };
        ForEachSegment(part, [&](size_t vertex) { edges.push_back({place(vertex), place(vertex + 1)}); });
        if (part.VertexCount() == 1)
            edges.push_back({place(0), place(0)});
        if (auto face = part.Type() == GeometryType::Polygon ? FaceOf(part, zScale) : std::nullopt)
            faces.push_back(std::move(*face));
    }
    // `IsClosed` is true of an empty list, so faces are asked for separately; `Encloses` relies on
    // a solid having some. This has to come before `edges` is moved into its tree.
    m_isSolid = isMultipatch && !faces.empty() && IsClosed(edges);
    m_edges = proximity::BoxTree<Edge>(std::move(edges));
    m_faces = proximity::BoxTree<Face>(std::move(faces));
}

// Fits the plane to the first ring: the cross products of a fan from vertex 0 add up to a vector
// along the normal, even where the ring is not quite flat. No face results when that sum is 0.
std::optional<Body::Face> Body::FaceOf(const Geometry& polygon, double zScale) {
    const auto place = [&](size_t vertex) { return PlaceOf(polygon, vertex, zScale); };
    const size_t corners = polygon.Path(0).Size();
    Vector3 area{}, sum{};
    for (size_t i = 1; i < corners; ++i) {
        area = area + Cross(place(i - 1) - place(0), place(i) - place(0));
        sum = sum + (place(i) - place(0));
    }
    if (Length(area) == 0)
        return std::nullopt;

    // In a closed ring the last vertex repeats the first and adds nothing to `sum`, hence the
    // divisor. The corners (0,0), (2,0), (2,2), (0,2) sum to (4,4), and a quarter of that is the
    // centre (1,1).
    Face face{.origin = place(0) + sum * (1.0 / (corners - 1)),
              .normal = Unit(area),
              .outline = polygon,
              .bounds = Box::At(Coordinates(place(0)))};
    // The helper axis is chosen by the normal's slope so that it is far from parallel to the
    // normal; otherwise the cross product could vanish and leave no direction for `uAxis`.
    const Vector3 aside = Cross(face.normal, std::abs(face.normal.z) > 0.5 ? Vector3{1, 0, 0} : Vector3{0, 0, 1});
    face.uAxis = Unit(aside);
    face.vAxis = Cross(face.normal, face.uAxis);
    for (size_t i = 0; i < polygon.VertexCount(); ++i) {
        face.outline.XY()[i] = {Dot(place(i) - face.origin, face.uAxis), Dot(place(i) - face.origin, face.vAxis)};
        face.bounds.Include(Box::At(Coordinates(place(i))));
    }
    return face;
}

// A surface is closed when its edges pair off exactly. Ordering the two ends makes the direction
// irrelevant, and edges without length are left out. An edge that occurs four times passes, one
// that occurs three times does not.
bool Body::IsClosed(std::span<const Edge> edges) {
    std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> ends;
    for (const Edge& edge : edges) {
        if (const auto from = Coordinates(edge.from), to = Coordinates(edge.to); from != to)
            ends.push_back(std::minmax(from, to));
    }
    std::ranges::sort(ends);
    for (size_t i = 0; i < ends.size(); i += 2) {
        if (i + 1 == ends.size() || ends[i] != ends[i + 1])
            return false;
    }
    return true;
}

// Counts the faces that a ray from the point pierces; an odd count means inside. The ray climbs
// twice the longest side of the bounds, so from a point within them it ends outside.
bool Body::Encloses(Vector3 point) const {
    if (!m_isSolid || m_faces.BoundsOf(m_faces.Root()).GapTo(Box::At(Coordinates(point))) > 0)
        return false;
    // Nearly upright, so that it passes few faces, but askew, so that it does not run into the edges of a regular
    // shape.
    constexpr Vector3 c_direction{0.0123456789, 0.0314159265, 2};
    const Edge ray{point, point + c_direction * m_faces.BoundsOf(m_faces.Root()).LongestSide()};
    bool inside = false;
    // The visitor returns false so that the search does not stop at the first pierced face, which
    // would spoil the count.
    m_faces.Any(
        m_faces.Root(), [bounds = ray.Bounds()](const Box& box) { return box.GapTo(bounds) == 0; },
        [&](const Face& face) { return inside ^= face.IsPiercedBy(ray), false; });
    return inside;
}

bool Body::Reaches(const Body& other, double distance, bool withEdges) const {
    const auto near = [distance](Box target) { return [=](const Box& box) { return box.GapTo(target) <= distance; }; };
    return m_edges.Any(m_edges.Root(), near(other.m_edges.BoundsOf(other.m_edges.Root())), [&](const Edge& edge) {
        const auto hasOneNear = [&](const auto& tree) {
            return !tree.IsEmpty() && tree.Any(tree.Root(), near(edge.Bounds()),
                                               [&](const auto& item) { return item.IsWithin(distance, edge); });
        };
        // One end of the edge is enough for the enclosure test, since an edge that passes through
        // the surface is found by the faces it pierces.
        return (withEdges && hasOneNear(other.m_edges)) || hasOneNear(other.m_faces) || other.Encloses(edge.from);
    });
}

bool Body::IsWithin(double distance, const Body& other) const {
    if (m_edges.IsEmpty() || other.m_edges.IsEmpty())
        return false;
    // The second pass leaves out edge against edge, which the first has settled for both
    // directions. Without faces this body can neither be pierced nor enclose anything, so the pass
    // is skipped.
    return Reaches(other, distance, true) || (!m_faces.IsEmpty() && other.Reaches(*this, distance, false));
}

}  // namespace kessaline::relations
