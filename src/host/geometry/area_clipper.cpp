/*
 * Tests points and cuts lines against one polygon whose boundary has been flattened to straight
 * edges. The constructor prepares the edges, a locator and an index, which later calls only read.
 * A line is cut path by path: the places where a segment may change sides are collected first,
 * then the middle of each piece between them is tested like any other point, and covered pieces
 * that follow each other are joined into one stretch.
 */
#include "host/geometry/area_clipper.h"

#include <array>

#include "host/geometry/densify.h"
#include "host/geometry/paths.h"
#include "host/geometry/restore.h"

namespace kessaline {

// The locator is built from the member `m_area`, which must therefore stay declared before it.
AreaClipper::AreaClipper(const Geometry& polygon, double tolerance)
    : m_tolerance(tolerance), m_area(Linearize(polygon, tolerance / 2)), m_locator(m_area) {
    std::vector<WKSEnvelope> boxes;
    ForEachSegment(m_area, [&](size_t vertex) {
        // Edges and boxes are added in step, because the index reports a box by its number and
        // that number is used to look up the edge.
        const Edge& edge = m_edges.emplace_back(m_area.XY()[vertex], m_area.XY()[vertex + 1]);
        boxes.push_back(EnvelopeOf(edge.from, edge.to).Expanded(tolerance));
    });
    m_index = SpatialIndex(boxes);
}

bool AreaClipper::Covers(WKSPoint point) const {
    const auto isNear = [&](uint32_t edge) {
        return SquaredDistanceToSegment(m_edges[edge].from, m_edges[edge].to, point) <= m_tolerance * m_tolerance;
    };
    // The cheap test comes first, and edges are searched only for a point that the locator puts
    // outside.
    return Envelope().Contains(point) &&
           (m_locator.Locate(point) != Location::Outside || m_index.Any(EnvelopeOf(point), isNear));
}

Geometry AreaClipper::SelectPoints(const Geometry& points, bool covered) const {
    Geometry selected = points.EmptyLike(points.Type());
    for (size_t i = 0; i < points.VertexCount(); ++i) {
        if (Covers(points.XY()[i]) == covered)
            selected.AddVertex(points.VertexAt(i));
    }
    return selected;
}

Geometry AreaClipper::Clip(const Geometry& shape) const {
    if (shape.Type() != GeometryType::Polyline)
        return SelectPoints(shape, true);
    if (shape.HasCurves()) {
        const Geometry chords = Linearize(shape);
        Geometry result = Clip(chords);
        // Nothing was cut away, so the shape can go back with its own curves.
        if (result == chords)
            return shape;
        RestoreCurves({&result, 1}, std::array{&shape});
        return result;
    }
    Geometry result = shape.EmptyLike(GeometryType::Polyline);
    for (size_t path = 0; path < shape.PathCount(); ++path)
        ClipPath(shape, path, result);
    return result;
}

/// Lists the shares of a segment, from 0 to 1, between which it lies wholly inside or outside: where it crosses the
/// boundary and where it passes a corner. False when it stays clear of the boundary.
bool AreaClipper::FindCuts(WKSPoint from, WKSPoint to, std::vector<double>& shares) const {
    bool comesNear = false;
    shares.assign({0, 1});
    const WKSEnvelope box = EnvelopeOf(from, to);
    const auto meets = [&](const WKSEnvelope& other) {
        return box.Intersects(other) && SegmentIntersects(from, to, other);
    };
    m_index.AnyIn(meets, [&](uint32_t number) {
        const auto [a, b] = m_edges[number];
        // Zero for parallel lines, which have no single crossing; the corner test below supplies
        // their cuts. From (0,0) to (10,0) across an edge from (4,-1) to (4,1), the turn is 20 and
        // the share 8 / 20 = 0.4.
        const double turn = Cross(to - from, b - a);
        if (turn != 0 && SegmentsIntersect(from, to, a, b))
            shares.push_back(std::clamp(Cross(a - from, b - a) / turn, 0.0, 1.0));
        // The edge's other end needs no test, being the start of the next edge round the ring.
        if (SquaredDistanceToSegment(from, to, a) <= m_tolerance * m_tolerance)
            shares.push_back(NearestShare(from, to, a));
        comesNear = true;
        return false;
    });
    std::ranges::sort(shares);
    shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
    return comesNear;
}

void AreaClipper::ClipPath(const Geometry& line, size_t path, Geometry& result) const {
    const PathRange range = line.Path(path);
    std::optional<PathPosition> entry;
    const auto leaveAt = [&](PathPosition exit) {
        // A stretch that is this short is where the line touches the boundary from outside.
        const Geometry stretch = Subcurve(line, *std::exchange(entry, std::nullopt), exit);
        if (stretch.Length() > 2 * m_tolerance)
            result.Append(stretch);
    };

    std::vector<double> shares;
    bool wasClear = false;
    for (size_t vertex = range.begin; vertex + 1 < range.end; ++vertex) {
        const WKSPoint from = line.XY()[vertex], to = line.XY()[vertex + 1];
        const bool isClear = !FindCuts(from, to, shares);
        // A segment clear of the boundary lies wholly on one side. If the one before was clear
        // too, they share a vertex and so a side, and the state in `entry` still holds.
        if (std::exchange(wasClear, isClear) && isClear)
            continue;
        for (size_t i = 0; i + 1 < shares.size(); ++i) {
            // The ends of a piece may lie on the boundary, so its middle decides: shares 0, 0.4
            // and 1 are tested at 0.2 and 0.7.
            const bool isCovered = Covers(from + (to - from) * ((shares[i] + shares[i + 1]) / 2));
            if (isCovered && !entry)
                entry = PathPosition{vertex, shares[i]};
            else if (!isCovered && entry)
                leaveAt({vertex, shares[i]});
        }
    }
    // The path was covered from its start and never left, so it is added whole, however short.
    if (entry == PathPosition{range.begin})
        result.AddPath(line, path);
    else if (entry)
        leaveAt({range.end - 1});
}

}  // namespace kessaline
