#include "host/planar/detail/area_assembly.h"

#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "host/planar/detail/path_tracing.h"

namespace kessaline::planar {
namespace {

/// Where a curved segment and another meet, by their circles and lines.
std::vector<WKSPoint> MeetingPoints(const Segment& curved, const Segment& other) {
    const CircularArc& arc = *curved.arc;
    std::vector<WKSPoint> points;
    if (other.arc) {
        const WKSPoint between = other.arc->center - arc.center;
        const double apart = std::hypot(between.x, between.y);
        if (!(apart > 0))
            return points;
        const double along =
            (apart * apart + arc.radius * arc.radius - other.arc->radius * other.arc->radius) / (2 * apart);
        const double squaredAcross = arc.radius * arc.radius - along * along;
        if (squaredAcross < 0)
            return points;
        const WKSPoint toOther = between * (1 / apart), foot = arc.center + toOther * along;
        const WKSPoint side = WKSPoint{-toOther.y, toOther.x} * std::sqrt(squaredAcross);
        points = {foot + side, foot - side};
    } else {
        const WKSPoint direction = other.to.XY() - other.from.XY(), offset = other.from.XY() - arc.center;
        const double a = Dot(direction, direction), b = 2 * Dot(offset, direction),
                     c = Dot(offset, offset) - arc.radius * arc.radius, discriminant = b * b - 4 * a * c;
        if (!(a > 0) || discriminant < 0)
            return points;
        for (const double share :
             {(-b - std::sqrt(discriminant)) / (2 * a), (-b + std::sqrt(discriminant)) / (2 * a)}) {
            if (share >= 0 && share <= 1)
                points.push_back(other.from.XY() + direction * share);
        }
    }
    const auto isOn = [](const CircularArc& on, WKSPoint point) {
        return on.ShareAt(std::atan2(point.y - on.center.y, point.x - on.center.x)) <= 1;
    };
    std::erase_if(points, [&](WKSPoint point) { return !isOn(arc, point) || (other.arc && !isOn(*other.arc, point)); });
    return points;
}

/// Whether a curved segment of the shape meets another one anywhere but at a vertex that both end in. Two that leave
/// a vertex and meet again so near it that they part by less than `depth` between meet in the vertex: a circle that
/// touches a line there does so after rounding too.
bool CurvesMeetOthers(const Geometry& shape, double depth) {
    std::vector<Segment> segments;
    std::vector<WKSEnvelope> envelopes;
    ForEachSegment(shape, [&](size_t vertex) {
        segments.push_back(Segment::Of(shape, vertex));
        envelopes.push_back(segments.back().Envelope());
    });
    const SpatialIndex index(envelopes);
    for (uint32_t one = 0; one < segments.size(); ++one) {
        if (!segments[one].arc)
            continue;
        const bool meets = index.Any(envelopes[one].Expanded(depth), [&](uint32_t other) {
            if (other == one || (segments[other].arc && other < one))
                return false;
            const double radius =
                std::min(segments[one].arc->radius, segments[other].arc ? segments[other].arc->radius : c_infinity);
            // Both pass the vertex and part by the sagitta of the stretch to the meeting at the most.
            const double reach = std::sqrt(8 * radius * depth);
            const auto isEnd = [&](const Segment& segment, WKSPoint point) {
                return Distance(point, segment.from.XY()) <= reach || Distance(point, segment.to.XY()) <= reach;
            };
            return std::ranges::any_of(MeetingPoints(segments[one], segments[other]), [&](WKSPoint point) {
                return !isEnd(segments[one], point) || !isEnd(segments[other], point);
            });
        });
        if (meets)
            return true;
    }
    return false;
}

/// The position of a value in an ascending list, or `c_none`.
Index PositionIn(Indexes sorted, Index value) {
    const auto found = std::ranges::lower_bound(sorted, value);
    return found != sorted.end() && *found == value ? static_cast<Index>(found - sorted.begin()) : c_none;
}

/// One thread's own, so that the many small areas of an overlay share their scratch memory.
class Assembler {
public:
    Geometry Run(const Graph& graph, const Faces& faces, Indexes members, Indexes preferred) {
        m_taken.assign(members.size(), false);
        m_rings.clear();
        m_ringHalfEdges.clear();
        for (Index seed = 0; seed < members.size(); ++seed) {
            if (m_taken[seed])
                continue;
            FindOutline(faces, members, seed);
            TraceRings(graph);
        }
        FindTouches(graph);
        Geometry shape = Trace(graph, preferred, Curves::Restored);
        // Restored arcs may stray a little from their chords, which the noding kept apart: where that makes rings
        // cross, the chords stand.
        if (shape.HasCurves() &&
            CurvesMeetOthers(shape, std::max(graph.input.Tolerance() / 1000, 4 * graph.input.Noise())))
            return Trace(graph, preferred, Curves::Chords);
        return shape;
    }

private:
    struct Ring {
        size_t begin, size;
        double doubleArea;
    };

    /// Takes all members that are connected to the seed, and lists the half-edges that have other faces on their left.
    void FindOutline(const Faces& faces, Indexes members, Index seed) {
        m_outline.clear();
        m_taken[seed] = true;
        for (m_ahead = {members[seed]}; !m_ahead.empty();) {
            const Indexes boundary = faces.BoundaryOf(m_ahead.back());
            m_ahead.pop_back();
            for (Index halfEdge : boundary) {
                if (const Index beyond = PositionIn(members, faces.LeftOf(halfEdge)); beyond == c_none) {
                    m_outline.push_back(halfEdge);
                } else if (!m_taken[beyond]) {
                    m_taken[beyond] = true;
                    m_ahead.push_back(members[beyond]);
                }
            }
        }
        if (!std::ranges::is_sorted(m_outline))
            std::ranges::sort(m_outline);
    }

    Geometry Trace(const Graph& graph, Indexes preferred, Curves curves) const {
        Geometry shape = graph.input.EmptyShape(GeometryType::Polygon);
        shape.Reserve(m_ringHalfEdges.size() + m_rings.size());
        for (const Ring& ring : m_rings) {
            TraceHalfEdges(graph, Indexes(m_ringHalfEdges).subspan(ring.begin, ring.size), preferred, shape, m_touches,
                           curves);
        }
        return shape;
    }

    /// Adds the rings of a part, its exterior first.
    void TraceRings(const Graph& graph) {
        m_traced.assign(m_outline.size(), false);
        const size_t first = m_rings.size();
        for (Index start = 0; start < m_outline.size(); ++start) {
            if (!m_traced[start])
                m_rings.push_back(TraceRing(graph, start));
        }
        const auto exterior =
            std::max_element(m_rings.begin() + static_cast<ptrdiff_t>(first), m_rings.end(),
                             [](const Ring& a, const Ring& b) { return a.doubleArea < b.doubleArea; });
        std::rotate(m_rings.begin() + static_cast<ptrdiff_t>(first), exterior, exterior + 1);
    }

    /// The nodes where rings of the shape touch, which curves must not pass by.
    void FindTouches(const Graph& graph) {
        m_touches.clear();
        if (graph.input.arcs.empty() || m_rings.size() < 2)
            return;
        m_tails.clear();
        for (Index halfEdge : m_ringHalfEdges)
            m_tails.push_back(graph.Tail(halfEdge));
        std::ranges::sort(m_tails);
        for (size_t i = 1; i < m_tails.size(); ++i) {
            if (m_tails[i] == m_tails[i - 1] && (m_touches.empty() || m_touches.back() != m_tails[i]))
                m_touches.push_back(m_tails[i]);
        }
    }

    /// Taking the sharpest left turn goes round one piece of what lies outside the part. As the part is connected,
    /// such a ring never touches itself, and all but one of them are holes.
    Ring TraceRing(const Graph& graph, Index position) {
        Ring ring{m_ringHalfEdges.size(), 0, 0};
        const WKSPoint origin = graph.nodes[graph.Tail(m_outline[position])];
        for (; !m_traced[position]; ++ring.size) {
            const Index halfEdge = m_outline[position];
            m_traced[position] = true;
            m_ringHalfEdges.push_back(halfEdge);
            ring.doubleArea +=
                Cross(graph.nodes[graph.Head(halfEdge)] - origin, graph.nodes[graph.Tail(halfEdge)] - origin);
            Index next = Twin(halfEdge);
            do
                next = graph.ClockwiseOf(next);
            while ((position = PositionIn(m_outline, next)) == c_none);
        }
        return ring;
    }

    std::vector<bool> m_taken, m_traced;
    std::vector<Index> m_ahead, m_outline, m_ringHalfEdges, m_tails, m_touches;
    std::vector<Ring> m_rings;
};

}  // namespace

Geometry AssembleArea(const Graph& graph, const Faces& faces, Indexes members, Indexes preferred) {
    thread_local Assembler assembler;
    return assembler.Run(graph, faces, members, preferred);
}

}  // namespace kessaline::planar
