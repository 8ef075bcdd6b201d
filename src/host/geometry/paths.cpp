/*
 * Measures, cuts and rearranges the paths of a shape. Places are given as a `PathPosition`, a
 * vertex of the whole shape and a share of the segment that starts there, so `HitTest` and
 * `PathMeasure` yield what `VertexAt`, `Subcurve` and `SplitPath` take. `SplitPath` sorts its cuts
 * and has `Subcurve` copy each stretch between them. `SimplifyPolyline` and `ReverseOrientation`
 * work on whole lines instead.
 */
#include "host/geometry/paths.h"

#include <numeric>

namespace kessaline {

Vertex VertexAt(const Geometry& shape, PathPosition position) {
    // Share 0 reads the vertex itself, which also serves the last vertex of a path, where no
    // segment starts.
    return position.share > 0 ? Segment::Of(shape, position.vertex).At(position.share)
                              : shape.VertexAt(position.vertex);
}

std::optional<Hit> HitTest(const Geometry& shape, WKSPoint point, double radius) {
    std::optional<Hit> best;
    const auto consider = [&](PathPosition position, const Vertex& vertex) {
        const double distance = Distance(point, vertex.XY());
        // A negative radius sets no limit. After the first hit just a strictly nearer one replaces
        // it, so of equal distances the earliest stays.
        if (best ? distance < best->distance : distance <= (radius < 0 ? c_infinity : radius))
            best = {position, vertex, distance};
    };
    for (size_t vertex = 0; Dimension(shape.Type()) == 0 && vertex < shape.VertexCount(); ++vertex)
        consider({vertex}, shape.VertexAt(vertex));
    ForEachSegment(shape, [&](size_t vertex) {
        const Segment segment = Segment::Of(shape, vertex);
        const double share = segment.NearestShare(point);
        consider(PathPosition::On(vertex, share), segment.At(share));
    });
    return best;
}

Geometry Subcurve(const Geometry& shape, PathPosition from, PathPosition to) {
    Geometry line = shape.EmptyLike(GeometryType::Polyline);
    // The subtraction is unsigned, so `from` must not lie on a later vertex than `to`.
    line.Reserve(to.vertex - from.vertex + 2);
    line.BeginPath();
    line.AddVertex(VertexAt(shape, from));
    // From vertex 2, share 0.5, to vertex 4, share 0.25, this appends segment 2 from 0.5 to 1,
    // segment 3 whole and segment 4 up to 0.25.
    for (PathPosition at = from; at < to; at = {at.vertex + 1}) {
        const double end = at.vertex == to.vertex ? to.share : 1;
        // A curve taken whole keeps its own through point; a part of one is left to `AppendTo`.
        if (const Curve* curve = shape.CurveAt(at.vertex); curve && at.share == 0 && end == 1)
            line.AddArc(curve->through, shape.VertexAt(at.vertex + 1));
        else
            Segment::Of(shape, at.vertex).AppendTo(line, at.share, end);
    }
    return line;
}

std::vector<Geometry> SplitPath(const Geometry& shape, size_t path, std::vector<PathPosition> cuts) {
    std::vector<Geometry> pieces;
    const PathRange range = shape.Path(path);
    if (range.Size() < 2)
        return pieces;
    std::ranges::sort(cuts);
    // The path's last vertex closes the final piece. Repeated cuts, or one at the start, fail
    // `from < to` and make no empty piece: cuts at 0, 1.5 and 1.5 on vertices 0 to 3 give two
    // pieces.
    cuts.push_back({range.end - 1});
    PathPosition from{range.begin};
    for (PathPosition to : cuts) {
        if (from < to)
            pieces.push_back(Subcurve(shape, std::exchange(from, to), to));
    }
    return pieces;
}

Geometry SimplifyPolyline(const Geometry& line) {
    Geometry result = line.EmptyLike(GeometryType::Polyline);
    for (size_t path = 0; path < line.PathCount(); ++path) {
        const PathRange range = line.Path(path);
        std::vector<Vertex> kept;
        const auto flush = [&] {
            if (kept.size() >= 2) {
                result.BeginPath();
                for (const Vertex& vertex : kept)
                    result.AddVertex(vertex);
            }
            kept.clear();
        };
        for (size_t i = range.begin; i < range.end; ++i) {
            const Vertex vertex = line.VertexAt(i);
            if (kept.empty()) {
                kept.push_back(vertex);
                continue;
            }
            const WKSPoint last = kept.back().XY(), along = vertex.XY() - last;
            // Of vertices at the same place the first is kept; a repeat would give a zero vector,
            // which hides a turn back from the test below.
            if (along.x == 0 && along.y == 0)
                continue;
            if (kept.size() >= 2) {
                const WKSPoint before = last - kept[kept.size() - 2].XY();
                // Straight back over the segment before: the path goes on from here as a new one.
                if (Cross(before, along) == 0 && Dot(before, along) < 0) {
                    // For (0, 0), (5, 0), (3, 0) the cross product is 0 and the dot product -10,
                    // so the path ends at (5, 0) and the next starts at (3, 0).
                    flush();
                    kept.push_back(vertex);
                    continue;
                }
            }
            kept.push_back(vertex);
        }
        flush();
    }
    return result;
}

void ReverseOrientation(Geometry& line) {
    for (size_t path = 0; path < line.PathCount(); ++path)
        line.ReversePath(path);
    if (line.PathCount() < 2)
        return;
    // Reversing the order of the paths too makes the whole line run backwards: 1-2 and 3-4-5
    // become 5-4-3 and 2-1.
    Geometry reversed = line.EmptyLike(line.Type());
    reversed.Reserve(line.VertexCount());
    for (size_t path = line.PathCount(); path-- > 0;)
        reversed.AddPath(line, path);
    line = std::move(reversed);
}

PathMeasure::PathMeasure(const Geometry& shape) : m_distances(shape.VertexCount()) {
    // Each segment's length is stored at its end vertex and then summed: lengths 3 and 4 give 0,
    // 3, 7. The first vertex of a later path keeps 0, so the gap between paths adds nothing.
    ForEachSegment(shape, [&](size_t vertex) { m_distances[vertex + 1] = Segment::Of(shape, vertex).Length(); });
    std::partial_sum(m_distances.begin(), m_distances.end(), m_distances.begin());
}

PathPosition PathMeasure::PositionAt(double distance) const {
    if (!(distance > 0))
        return {};
    // The first sum not below `distance` ends the segment sought, and the sum before it is
    // smaller, so the divisor below is not 0. With sums 0, 3, 7 a distance of 5 gives segment 1
    // and share (5 - 3) / 4 = 0.5.
    const size_t next = std::ranges::lower_bound(m_distances, distance) - m_distances.begin();
    if (next == 0 || next == m_distances.size())
        return {m_distances.size() - 1};
    return PathPosition::On(next - 1, (distance - m_distances[next - 1]) / (m_distances[next] - m_distances[next - 1]));
}

}  // namespace kessaline
