/*
 * Pairs the ends of the lines' paths and follows the pairs to write each chain as one path. The
 * constructor numbers the ends and then matches them; `Join` gathers the lines that hang together
 * and traces the chains through them. Places and partners are both indexed by end number, and half
 * that number indexes the path.
 */
#include "engines/overlay/unsplit_lines.h"

#include <numbers>

#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

/// The ends of the path numbered p are 2p, where it starts, and 2p + 1. So `end ^ 1` is a path's other end.
using End = size_t;
// The largest size_t, so it must be ruled out before an end is used as an index.
constexpr End c_noEnd = -1;

/// Which ends of the lines' paths are joined to which.
class LineJoinGraph {
public:
    LineJoinGraph(std::span<const Geometry> lines, double tolerance, const Poll& poll)
        : m_lines(lines), m_reach(std::numbers::sqrt2 * tolerance) {
        CollectEnds();
        MatchEnds(poll);
        m_isTraced.resize(m_paths.size());
    }

    // Marks paths as traced in the graph itself, so a second call would return shapes without
    // paths.
    std::vector<JoinedLines> Join() {
        std::vector<JoinedLines> results;
        std::vector<bool> isTaken(m_lines.size());
        for (size_t first = 0; first < m_lines.size(); ++first) {
            if (isTaken[first])
                continue;
            JoinedLines joined{m_lines[first].EmptyLike(GeometryType::Polyline), ComponentOf(first, isTaken)};
            for (size_t line : joined.lines) {
                for (End start = m_firstEnd[line]; start < m_firstEnd[line + 1]; start += 2)
                    TraceChainThrough(start, joined.shape);
            }
            results.push_back(std::move(joined));
        }
        return results;
    }

private:
    struct Path {
        size_t line, number;
    };

    const Path& PathOf(End end) const { return m_paths[end / 2]; }

    void CollectEnds() {
        for (size_t line = 0; line < m_lines.size(); ++line) {
            // Empty paths get no ends, so the ranges differ in length: a line of two filled paths
            // and a line of one give 0, 4, 6.
            m_firstEnd.push_back(m_places.size());
            for (size_t number = 0; number < m_lines[line].PathCount(); ++number) {
                const std::span<const WKSPoint> points = m_lines[line].PathXY(number);
                if (points.empty())
                    continue;
                m_paths.push_back({line, number});
                m_places.insert(m_places.end(), {points.front(), points.back()});
            }
        }
        m_firstEnd.push_back(m_places.size());
    }

    void MatchEnds(const Poll& poll) {
        constexpr size_t pollInterval = 4096;
        std::vector<WKSEnvelope> boxes;
        for (WKSPoint place : m_places)
            boxes.push_back(EnvelopeOf(place));
        const SpatialIndex index(boxes);

        std::vector<End> neighbours(m_places.size());
        for (End end : index.Items()) {
            if (poll && end % pollInterval == 0)
                poll();
            neighbours[end] = OnlyNeighbourOf(end, index);
        }
        for (End end = 0; const End other : neighbours) {
            // Both ends must name each other: if A is near B alone but B is near A and C, none of
            // the three joins. Partners are thus mutual, which the tracing relies on.
            const bool isMatch = other != c_noEnd && neighbours[other] == end && !WouldCollapse(end, other);
            m_partners.push_back(isMatch ? other : c_noEnd);
            ++end;
        }
    }

    End OnlyNeighbourOf(End end, const SpatialIndex& index) const {
        End found = c_noEnd;
        const bool hasSeveral = index.Any(EnvelopeOf(m_places[end]).Expanded(m_reach), [&](End other) {
            const bool isNear = other != end && SquaredDistance(m_places[end], m_places[other]) < m_reach * m_reach;
            // The first near end is noted; a second one finds `found` already set and yields true.
            return isNear && std::exchange(found, other) != c_noEnd;
        });
        return hasSeveral ? c_noEnd : found;
    }

    /// The two ends of a tiny path are close without its being a loop.
    bool WouldCollapse(End end, End other) const {
        // Joined to itself, a tiny path of two vertices would have both moved to one midpoint.
        return other == (end ^ 1) && m_lines[PathOf(end).line].PathLength(PathOf(end).number) < 2 * m_reach;
    }

    std::vector<size_t> ComponentOf(size_t first, std::vector<bool>& isTaken) const {
        std::vector<size_t> lines{first};
        isTaken[first] = true;
        // `lines` grows while it is walked, hence the index; marking a line as it is added keeps
        // it from being listed twice.
        for (size_t next = 0; next < lines.size(); ++next) {
            for (End end = m_firstEnd[lines[next]]; end < m_firstEnd[lines[next] + 1]; ++end) {
                if (m_partners[end] == c_noEnd || isTaken[PathOf(m_partners[end]).line])
                    continue;
                lines.push_back(PathOf(m_partners[end]).line);
                isTaken[lines.back()] = true;
            }
        }
        // Chains are traced in this order, so the lowest line in a chain is the one that runs
        // forwards.
        std::ranges::sort(lines);
        return lines;
    }

    /// Adds, unless that has been done, the whole chain that leaves by `start` as one path.
    void TraceChainThrough(End start, Geometry& shape) {
        if (m_isTraced[start / 2])
            return;
        End entry = start;
        // Walks back to the chain's free end, or round a loop to `start`. With ends 0 and 3
        // joined, start 0 leads to 3 ^ 1 = 2, and the chain is written from 2 to 3, then from 0 to
        // 1. As partners are mutual, the walk cannot circle without meeting `start`.
        while (m_partners[entry] != c_noEnd) {
            entry = m_partners[entry] ^ 1;
            if (entry == start)
                break;
        }
        shape.BeginPath();
        shape.AddVertex(VertexAt(entry));
        for (; entry != c_noEnd && !m_isTraced[entry / 2]; entry = m_partners[entry ^ 1]) {
            m_isTraced[entry / 2] = true;
            Follow(entry, shape);
        }
    }

    /// Goes on from one end of a path to its other.
    void Follow(End entry, Geometry& shape) const {
        const Geometry& line = m_lines[PathOf(entry).line];
        const PathRange range = line.Path(PathOf(entry).number);
        const bool isForward = entry % 2 == 0;
        // Step 0 is left out because that vertex is already written, so a joint keeps the Z and M
        // of the path before it.
        for (size_t step = 1; step < range.Size(); ++step) {
            // Over vertices 10 to 13 the first step leads to 11 forwards and to 12 backwards. A
            // curve is looked up by the lower vertex of its segment, here 10 and 12.
            const size_t to = isForward ? range.begin + step : range.end - 1 - step;
            const Vertex vertex = step + 1 < range.Size() ? line.VertexAt(to) : VertexAt(entry ^ 1);
            if (const Curve* curve = line.CurveAt(isForward ? to - 1 : to))
                shape.AddArc(curve->through, vertex);
            else
                shape.AddVertex(vertex);
        }
    }

    /// The vertex at an end, moved halfway to the end that it is joined to.
    Vertex VertexAt(End end) const {
        const Geometry& line = m_lines[PathOf(end).line];
        const PathRange range = line.Path(PathOf(end).number);
        Vertex vertex = line.VertexAt(end % 2 == 0 ? range.begin : range.end - 1);
        if (m_partners[end] != c_noEnd) {
            // `m_places` holds the unmoved ends, so both sides of a joint get the same midpoint:
            // 10 and 10.4 each give 10.2.
            vertex.x = (vertex.x + m_places[m_partners[end]].x) / 2;
            vertex.y = (vertex.y + m_places[m_partners[end]].y) / 2;
        }
        return vertex;
    }

    std::span<const Geometry> m_lines;
    double m_reach;
    std::vector<Path> m_paths;
    std::vector<bool> m_isTraced;  ///< by path
    std::vector<End> m_firstEnd;   ///< by line, and one more
    std::vector<WKSPoint> m_places;
    std::vector<End> m_partners;
};

}  // namespace

std::vector<JoinedLines> UnsplitLines(std::span<const Geometry> lines, double tolerance, const Poll& poll) {
    return LineJoinGraph(lines, tolerance, poll).Join();
}

}  // namespace kessaline
