#include "host/planar/detail/area_assembly.h"

#include <numbers>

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

/// The segments of a shape, path by path, with their envelopes and an index of them.
struct ShapeSegments {
    std::vector<Segment> segments;
    std::vector<WKSEnvelope> envelopes;
    SpatialIndex index;

    explicit ShapeSegments(const Geometry& shape) {
        ForEachSegment(shape, [&](size_t vertex) {
            segments.push_back(Segment::Of(shape, vertex));
            envelopes.push_back(segments.back().Envelope());
        });
        index = SpatialIndex(envelopes);
    }
};

/// Whether a curved segment of the shape meets another one anywhere but at a vertex that both end in. Two that leave
/// a vertex and meet again so near it that they part by less than `depth` between meet in the vertex: a circle that
/// touches a line there does so after rounding too.
bool CurvesMeetOthers(const ShapeSegments& shape, double depth) {
    const auto& [segments, envelopes, index] = shape;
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

/// The steps of the chords that other programs draw arcs with, from a tenth of a degree of the arc to 4 degrees: a
/// chord leaves the arc's end at half its step.
constexpr double c_finestStep = std::numbers::pi / 1800, c_coarsestStep = 4 * std::numbers::pi / 180;

/// Whether two segments of the shape leave a vertex so nearly alike, one of them curved, that the chords that other
/// programs draw of the arcs may leave it in the other order, where the rings cross: a circle that touches another
/// from inside there, or the cusp between two arcs. Their order is the one in which they lie beyond the stretch in
/// which `CurvesMeetOthers` takes them to meet in the vertex, for the same `depth`, or at their ends where they are
/// shorter.
bool CurvesCrossInChords(const Geometry& shape, double depth) {
    struct End {
        WKSPoint at;
        double angle;
        /// Where it bends: 1 to the left, -1 to the right, 0 for none; by its radius.
        int bends;
        double radius, length;
        /// How far from its direction the chords that leave the vertex run, at the least and at the most.
        double fewest, most;
    };
    std::vector<End> ends;
    ForEachSegment(shape, [&](size_t vertex) {
        const Segment segment = Segment::Of(shape, vertex);
        const WKSPoint out = segment.DirectionAt(0), back = segment.DirectionAt(1) * -1;
        const double length = segment.Length();
        if (!(length > 0))
            return;
        End end{.length = length};
        if (segment.arc) {
            const double sweep = std::abs(segment.arc->sweep);
            end.bends = segment.arc->sweep > 0 ? 1 : -1;
            end.radius = segment.arc->radius;
            end.fewest = std::min(c_finestStep, sweep) / 2;
            end.most = std::min(c_coarsestStep, sweep) / 2;
        }
        end.at = segment.from.XY();
        end.angle = std::atan2(out.y, out.x);
        ends.push_back(end);
        end.at = segment.to.XY();
        end.angle = std::atan2(back.y, back.x);
        end.bends = -end.bends;
        ends.push_back(end);
    });
    std::ranges::sort(ends,
                      [](const End& a, const End& b) { return std::tie(a.at.x, a.at.y) < std::tie(b.at.x, b.at.y); });
    // The chords of one, as angles from the other's direction: what they may run to at the least and at the most.
    const auto chords = [](const End& end, double from) {
        return std::pair(from + end.bends * (end.bends > 0 ? end.fewest : end.most),
                         from + end.bends * (end.bends > 0 ? end.most : end.fewest));
    };
    for (size_t begin = 0, last = 0; begin < ends.size(); begin = last) {
        while (last < ends.size() && ends[last].at.x == ends[begin].at.x && ends[last].at.y == ends[begin].at.y)
            ++last;
        for (size_t one = begin; one < last; ++one) {
            for (size_t other = one + 1; other < last; ++other) {
                const End &a = ends[one], &b = ends[other];
                if (a.bends == 0 && b.bends == 0)
                    continue;
                // From a to b, counter-clockwise.
                const double apart = std::remainder(b.angle - a.angle, 2 * std::numbers::pi);
                if (std::abs(apart) >= c_coarsestStep)
                    continue;
                const auto curvature = [](const End& end) { return end.bends == 0 ? 0.0 : end.bends / end.radius; };
                const double radius =
                    std::min(a.bends == 0 ? c_infinity : a.radius, b.bends == 0 ? c_infinity : b.radius);
                const double at = std::min({2 * std::sqrt(8 * radius * depth), a.length, b.length});
                const double across = apart * at + (curvature(b) - curvature(a)) * at * at / 2;
                const auto [aLeast, aMost] = chords(a, 0);
                const auto [bLeast, bMost] = chords(b, apart);
                if (across > 0 ? aMost >= bLeast : across < 0 ? aLeast <= bMost : true)
                    return true;
            }
        }
    }
    return false;
}

/// How far inside its arc the chords of 4 degrees that other programs draw it with may run; 0 of a straight segment.
double CoarsestSag(const Segment& segment) {
    if (!segment.arc)
        return 0;
    return segment.arc->radius * (1 - std::cos(std::min(c_coarsestStep, std::abs(segment.arc->sweep)) / 2));
}

/// How far inside an arc its chords of up to 4 degrees may run at a place on it, toward the other segment: no farther
/// than their sag, nor than the sine of half their step times the way to the nearer end of the arc, where its chords
/// begin. 0 of a straight segment, and where the other lies outside the arc's circle, away from which they run.
double ChordsInsideAt(const Segment& segment, WKSPoint at, const Segment& other) {
    if (!segment.arc)
        return 0;
    const WKSPoint center = segment.arc->center;
    if (!(Distance(other.At(other.NearestShare(center)).XY(), center) < segment.arc->radius))
        return 0;
    const double toEnd = std::min(Distance(at, segment.from.XY()), Distance(at, segment.to.XY()));
    return std::min(CoarsestSag(segment), toEnd * std::sin(c_coarsestStep / 2));
}

/// Where two segments come nearest, as a place on each.
struct Approach {
    WKSPoint on, onOther;
    double distance = c_infinity;
};

/// Where two segments come nearest: at an end of one, or, of an arc, where its circle is nearest the other's circle or
/// line.
Approach Nearest(const Segment& one, const Segment& other) {
    Approach nearest;
    const auto offer = [&](WKSPoint on, const Segment& against, bool ofOne) {
        const WKSPoint there = against.At(against.NearestShare(on)).XY();
        if (const double distance = Distance(on, there); distance < nearest.distance)
            nearest = ofOne ? Approach{on, there, distance} : Approach{there, on, distance};
    };
    for (const auto& [from, against, ofOne] : {std::tuple(&one, &other, true), std::tuple(&other, &one, false)}) {
        offer(from->from.XY(), *against, ofOne);
        offer(from->to.XY(), *against, ofOne);
        if (!from->arc)
            continue;
        const CircularArc& arc = *from->arc;
        WKSPoint toward;
        if (against->arc) {
            toward = against->arc->center - arc.center;
        } else {
            const WKSPoint along = against->to.XY() - against->from.XY();
            toward = WKSPoint{-along.y, along.x};
        }
        const double length = std::hypot(toward.x, toward.y);
        if (!(length > 0))
            continue;
        for (const double side : {1.0, -1.0}) {
            const WKSPoint point = arc.center + toward * (side * arc.radius / length);
            if (arc.ShareAt(std::atan2(point.y - arc.center.y, point.x - arc.center.x)) <= 1)
                offer(point, *against, ofOne);
        }
    }
    return nearest;
}

/// Whether two segments of the shape that end in no vertex that they share, one of them curved, come so near each
/// other that the chords of 4 degrees that other programs draw arcs with may cross: as a hole that nearly touches the
/// circle around it, whose chords run in toward the hole.
bool CurvesNearerThanTheirChords(const ShapeSegments& shape) {
    const auto& [segments, envelopes, index] = shape;
    double deepest = 0;
    for (const Segment& segment : segments)
        deepest = std::max(deepest, CoarsestSag(segment));
    for (uint32_t one = 0; one < segments.size(); ++one) {
        if (!segments[one].arc)
            continue;
        const double sag = CoarsestSag(segments[one]);
        const bool near = index.Any(envelopes[one].Expanded(sag + deepest), [&](uint32_t other) {
            const Segment &a = segments[one], &b = segments[other];
            if (other == one || (b.arc && other < one))
                return false;
            for (const WKSPoint end : {a.from.XY(), a.to.XY()})
                if (end == b.from.XY() || end == b.to.XY())
                    return false;
            const Approach approach = Nearest(a, b);
            return approach.distance < ChordsInsideAt(a, approach.on, b) + ChordsInsideAt(b, approach.onOther, a);
        });
        if (near)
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
            FindOutline(graph, faces, members, seed);
            TraceRings(graph);
        }
        FindTouches(graph);
        Geometry shape = Trace(graph, preferred, Curves::Restored);
        // Restored arcs may stray a little from their chords, which the noding kept apart: where that makes rings
        // cross, the chords stand, and so they do where other programs' chords of the arcs would cross.
        if (shape.HasCurves()) {
            const double depth = std::max(graph.input.Tolerance() / 1000, 4 * graph.input.Noise());
            const ShapeSegments segments(shape);
            if (CurvesMeetOthers(segments, depth) || CurvesCrossInChords(shape, depth) ||
                CurvesNearerThanTheirChords(segments))
                return Trace(graph, preferred, Curves::Chords);
        }
        return shape;
    }

private:
    struct Ring {
        size_t begin, size;
        double doubleArea;
    };

    /// Takes all members that are connected to the seed, and lists the half-edges that have other faces on their left.
    void FindOutline(const Graph& graph, const Faces& faces, Indexes members, Index seed) {
        m_outline.clear();
        m_taken[seed] = true;
        for (m_ahead = {members[seed]}; !m_ahead.empty();) {
            const Indexes boundary = faces.BoundaryOf(m_ahead.back());
            m_ahead.pop_back();
            for (Index halfEdge : boundary) {
                Step(graph);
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
            Step(graph);
            TraceHalfEdges(graph, Indexes(m_ringHalfEdges).subspan(ring.begin, ring.size), preferred, shape, m_touches,
                           curves);
        }
        return shape;
    }

    /// A part may have rings of millions of edges or millions of rings: the caller's poll is asked once for every
    /// so many edges that the assembly takes in turn.
    void Step(const Graph& graph) const {
        constexpr size_t c_edgesBetweenPolls = 1 << 14;
        if (++m_steps % c_edgesBetweenPolls == 0)
            graph.workers.PollIfCaller();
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
            Step(graph);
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
    mutable size_t m_steps = 0;
};

}  // namespace

Geometry AssembleArea(const Graph& graph, const Faces& faces, Indexes members, Indexes preferred) {
    thread_local Assembler assembler;
    return assembler.Run(graph, faces, members, preferred);
}

}  // namespace kessaline::planar
