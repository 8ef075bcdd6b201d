/*
 * Finds where features break a topology rule and returns each breach as an error with a shape and
 * the ids of the features involved. CheckRule builds a RuleCheck for one rule, and Run picks the
 * check by the rule's type number. Checks on areas and on shared or crossing lines load the shapes
 * into a planar graph and read the pieces that an overlay hands back; checks on points and line
 * ends look up candidates in a spatial index and measure distances. Both refer to a feature by its
 * position in the spans, and Add turns that into an object id. Add is also the one place that
 * drops shapes too small to count and appends to the shared error list.
 */
#include "engines/topology/rule_checks.h"

#include "host/geometry/predicates.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/spatial_index.h"
#include "host/planar/planar_graph.h"

namespace kessaline::topology {
namespace {

/// The side of a rule that a shape is on, as the planar graph numbers its classes.
constexpr int c_origin = 0, c_destination = 1;

/// Finds the errors of one rule. Shapes are referred to by their position in `origin` and `destination`.
class RuleCheck {
public:
    // The rule and the poll are held by reference and the shapes as spans, so all of them must
    // outlive the object. The nearness limit is a thousandth of the tolerance: a tolerance of
    // 0.002 makes points count as one place up to 0.000002 apart on each axis.
    RuleCheck(const TopologyRule& rule, std::span<const MemberShape> origin, std::span<const MemberShape> destination,
              double tolerance, const Poll& poll)
        : m_rule(rule),
          m_origin(origin),
          m_destination(destination),
          m_tolerance(tolerance),
          m_poll(poll),
          m_near(tolerance * 1e-3) {}

    std::vector<TopologyError> Run();

private:
    using Shapes = std::span<const MemberShape>;

    // --- areas
    void Gaps();
    void OverlapWithin();
    void OverlapBetween();
    void NotCoveredByClass(Shapes covered, Shapes covering, int coveredClass);
    void NotCoveredBySingle();
    void LinesNotCovered(bool byOutlines, bool originOutlines, bool areas);
    void PointsAgainstAreas(bool properlyInside);
    void PointsInAreas(bool exactlyOne);

    // --- lines
    void LinesOverlap(bool within);
    void LinesIntersect(bool within, bool touchInterior);
    void Dangles();
    void PseudoNodes();
    void SelfOverlap();
    void SelfIntersect(bool crossings, bool overlaps);
    void MultipartLines();
    bool TouchesItself(const Geometry& line, WKSPoint point, size_t segments) const;

    // --- points
    void PointsOnLines(bool endsOnly);
    void PointsCoincide(bool within);
    void EndsOnPoints();

    void Add(const Geometry& shape, const MemberShape* origin, int originClass,
             const MemberShape* destination = nullptr, int destinationClass = 0);
    /// Of two features of one class, the lower id is the origin.
    void AddPair(const Geometry& shape, const MemberShape& a, const MemberShape& b) {
        // With ids 9 and 4, the feature with id 4 becomes the origin whichever way round the two
        // were passed. Both sides carry the rule's origin class, as a pair within one class has no
        // other.
        const bool inOrder = a.oid < b.oid;
        Add(shape, inOrder ? &a : &b, m_rule.originClass, inOrder ? &b : &a, m_rule.originClass);
    }
    // Each call gives a new, empty graph, so sources added for one check cannot turn up in
    // another. The poll goes in with the tolerance, which is why the loops that only fill a graph
    // do not call it themselves.
    TE_Graph Graph() const { return TE_Graph(TE_Context{.tolerance = m_tolerance, .poll = m_poll}); }
    bool Negligible(const Geometry& shape) const;
    SpatialIndex IndexOf(Shapes shapes) const;

    const TopologyRule& m_rule;
    Shapes m_origin, m_destination;
    double m_tolerance;
    const Poll& m_poll;
    /// How near counts as on, for shapes that integration has made to coincide.
    double m_near;
    // Filled through Add and moved out by Run. LinesIntersect also reads it back while it is still
    // adding to it.
    std::vector<TopologyError> m_errors;
};

// Projects the point onto the line through a and b and measures to the nearest place on the
// segment. For a = (0, 0), b = (10, 0) and p = (13, 4), the projection gives 130 / 100 = 1.3,
// which is clamped to 1, so the distance is taken to (10, 0) and is 5.
double SegmentDistance(WKSPoint p, WKSPoint a, WKSPoint b) {
    const WKSPoint ab = b - a, ap = p - a;
    // This is the squared length, which is what the projection below has to be divided by.
    const double length = ab.x * ab.x + ab.y * ab.y;
    // A segment whose two points coincide has length 0; t then stays 0 and the distance is that to
    // a, without a division by zero.
    const double t = length > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / length, 0.0, 1.0) : 0.0;
    const WKSPoint closest = a + ab * t;
    return std::hypot(p.x - closest.x, p.y - closest.y);
}

/// The distance from a point to the lines of a shape, or to the rings of a polygon.
double DistanceToPaths(WKSPoint point, const Geometry& shape) {
    // A shape without paths leaves this at infinity, so it is near to nothing. For a polygon only
    // the rings are measured: a point deep inside has a distance above 0, and callers that care
    // about the inside must ask LocateInPolygon as well.
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const std::span<const WKSPoint> points = shape.PathXY(path);
        for (size_t i = 1; i < points.size(); ++i)
            nearest = std::min(nearest, SegmentDistance(point, points[i - 1], points[i]));
        // A path of one point has no segment, so the loop above passes it by; its point is
        // measured directly.
        if (points.size() == 1)
            nearest = std::min(nearest, std::hypot(point.x - points[0].x, point.y - points[0].y));
    }
    return nearest;
}

// Compares each axis on its own, so the limit is a square and not a circle: two points that differ
// by exactly `near` in both x and y are still the same. It is not transitive either, as a chain of
// close points can end far from where it began.
bool Same(WKSPoint a, WKSPoint b, double near) {
    return std::abs(a.x - b.x) <= near && std::abs(a.y - b.y) <= near;
}

// Gives two entries for each path that has points, the front before the back. With no empty path
// among them, path k fills entries 2k and 2k + 1, and OnItsOwnLine counts on that order. A closed
// path gives the same place twice.
std::vector<WKSPoint> EndsOf(const Geometry& line) {
    std::vector<WKSPoint> ends;
    for (size_t path = 0; path < line.PathCount(); ++path) {
        const std::span<const WKSPoint> points = line.PathXY(path);
        if (!points.empty()) {
            ends.push_back(points.front());
            ends.push_back(points.back());
        }
    }
    return ends;
}

/// Whether the `at`th of a line's ends (`EndsOf`) lies on the line itself elsewhere than where it leaves that end: on
/// another of its paths, or on its own path once that has gone further than `near` from it.
bool OnItsOwnLine(const Geometry& line, size_t at, double near) {
    // Entries 4 and 5 of the ends, for example, both belong to path 2, the odd one being its back.
    const size_t own = at / 2;
    // A copy, because it is reversed for a back end. The walk below can then start from the end in
    // question in either case.
    std::vector<WKSPoint> points(line.PathXY(own).begin(), line.PathXY(own).end());
    if (at % 2 == 1)
        std::ranges::reverse(points);
    const WKSPoint end = points.front();
    for (size_t path = 0; path < line.PathCount(); ++path) {
        const std::span<const WKSPoint> others = line.PathXY(path);
        for (size_t i = 1; path != own && i < others.size(); ++i) {
            if (SegmentDistance(end, others[i - 1], others[i]) <= near)
                return true;
        }
    }
    // Skips the points that are still within `near` of the end, so that tiny first segments do not
    // count as a return to it. If the whole path stays that close, `left` reaches the size and the
    // last loop does not run.
    size_t left = 1;
    while (left < points.size() && std::hypot(points[left].x - end.x, points[left].y - end.y) <= near)
        ++left;
    // Starts after the segment that leaves the end, since that one is at distance 0 by nature. For
    // (0, 0), (10, 0), (10, 10), (0, 0) and the first end, `left` is 1, the segment to (10, 10) is
    // 10 away, and the closing segment is at distance 0, so the answer is true.
    for (size_t i = left + 1; i < points.size(); ++i) {
        if (SegmentDistance(end, points[i - 1], points[i]) <= near)
            return true;
    }
    return false;
}

// Looks at the ends of all paths, so in a line of several parts the inner ends count too.
bool IsEndOf(WKSPoint point, const Geometry& line, double near) {
    return std::ranges::any_of(EndsOf(line), [&](WKSPoint end) { return Same(end, point, near); });
}

// Ring n becomes path n of a polyline, holes included, so the graph takes the boundary as line
// work and not as an area.
Geometry Outline(const Geometry& polygon) {
    Geometry lines(GeometryType::Polyline);
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring)
        lines.AddPath(polygon, ring);
    return lines;
}

Geometry PointShape(WKSPoint point) {
    return Geometry::Point(point);
}

}  // namespace

// Areas and lengths have different limits. With a tolerance of 0.01, a polygon is dropped up to an
// area of 0.0001, whereas a line is dropped only up to a length of 0.00001. The absolute value
// keeps the sign of the area out of the test.
bool RuleCheck::Negligible(const Geometry& shape) const {
    if (shape.IsEmpty())
        return true;
    if (shape.Type() == GeometryType::Polygon)
        return std::abs(shape.Area()) <= m_tolerance * m_tolerance;
    if (shape.Type() == GeometryType::Polyline)
        return shape.Length() <= m_near;
    // Points have no size to judge by, so a point that is not empty is kept.
    return false;
}

// Entry n of the index is shape n of the span, so a candidate number can be used directly as a
// position. The boxes are widened by the nearness limit because callers search with a box of no
// size at a point; without it, a shape just beside that point would not be offered as a candidate.
SpatialIndex RuleCheck::IndexOf(Shapes shapes) const {
    std::vector<WKSEnvelope> envelopes;
    for (const MemberShape& member : shapes)
        envelopes.push_back(member.shape.Envelope().Expanded(m_near));
    return SpatialIndex(envelopes);
}

// A missing feature is written as id 0, and without a destination its class is 0 too, whatever was
// passed. The origin class is kept even when there is no origin feature, as Gaps needs.
void RuleCheck::Add(const Geometry& shape, const MemberShape* origin, int originClass, const MemberShape* destination,
                    int destinationClass) {
    if (Negligible(shape))
        return;
    m_errors.push_back({.ruleType = m_rule.type,
                        .originClass = originClass,
                        .originOid = origin ? origin->oid : 0,
                        .destinationClass = destination ? destinationClass : 0,
                        .destinationOid = destination ? destination->oid : 0,
                        .shape = shape});
}

// Calls the checks that belong to the rule's type; a type not listed gives an empty result and no
// failure. Run is meant to be called once for each object, because it gives its list of errors
// away.
std::vector<TopologyError> RuleCheck::Run() {
    switch (m_rule.type) {
        case 1: Gaps(); break;
        case 3: OverlapWithin(); break;
        case 4: NotCoveredByClass(m_origin, m_destination, m_rule.originClass); break;
        case 5:
            // The rule holds both ways, so the check runs twice with the spans exchanged. The
            // class number is exchanged with them, or the errors of the second pass would name the
            // wrong class.
            NotCoveredByClass(m_origin, m_destination, m_rule.originClass);
            NotCoveredByClass(m_destination, m_origin, m_rule.destinationClass);
            break;
        case 7: NotCoveredBySingle(); break;
        case 8: OverlapBetween(); break;
        // The flags are, in order: cover by the destination's boundaries, take the origin's
        // boundaries, and let destination areas cover. When the first is set, the third is not
        // looked at.
        case 10: LinesNotCovered(true, false, true); break;
        case 11: LinesNotCovered(false, false, true); break;
        case 13: PointsAgainstAreas(false); break;
        case 15: PointsAgainstAreas(true); break;
        case 16: PointsInAreas(true); break;
        case 19: LinesOverlap(true); break;
        case 20: LinesIntersect(true, false); break;
        case 21: Dangles(); break;
        case 22: PseudoNodes(); break;
        case 26: LinesNotCovered(false, false, false); break;
        case 28: LinesOverlap(false); break;
        case 29: PointsOnLines(false); break;
        case 31: PointsOnLines(true); break;
        case 34: PointsCoincide(true); break;
        case 35: PointsCoincide(false); break;
        case 37: LinesNotCovered(false, true, false); break;
        case 38: LinesNotCovered(true, true, false); break;
        case 39: SelfIntersect(false, true); break;
        case 40: SelfIntersect(true, true); break;
        case 41: LinesIntersect(true, true); break;
        case 42: EndsOnPoints(); break;
        case 43: PointsInAreas(false); break;
        case 44: MultipartLines(); break;
        case 45: LinesIntersect(false, false); break;
        case 46: LinesIntersect(false, true); break;
        default: break;
    }
    // The list is a member, so a plain return would copy it with all its shapes.
    return std::move(m_errors);
}

/// Each ring of the union's boundary, the outer one too, is a line error that names no feature.
void RuleCheck::Gaps() {
    std::vector<Geometry> shapes;
    for (const MemberShape& member : m_origin)
        shapes.push_back(member.shape);
    // Dissolving removes the borders that neighbours share. Two squares side by side leave one
    // ring; features that surround an empty space leave a second ring around that space.
    const Geometry all = TE_Dissolve_Into_Feature(shapes, TE_Context{.tolerance = m_tolerance, .poll = m_poll});
    for (size_t ring = 0; ring < all.PathCount(); ++ring) {
        Geometry line(GeometryType::Polyline);
        line.AddPath(all, ring);
        Add(line, nullptr, m_rule.originClass);
    }
}

// A piece lists the features that lie over it, and each pair of them is an error of its own: three
// features over one piece give (0, 1), (0, 2) and (1, 2), all with the same shape. The inner loop
// starts after the outer one, so no pair comes twice.
void RuleCheck::OverlapWithin() {
    TE_Graph graph = Graph();
    for (size_t i = 0; i < m_origin.size(); ++i)
        graph.Add(m_origin[i].shape, {c_origin, static_cast<int64_t>(i)});
    TE_Areas_Overlay(graph, {.operation = OverlayOperation::Intersect, .classCount = 1}, [&](TE_Feature& piece) {
        for (size_t a = 0; a < piece.sources.size(); ++a) {
            for (size_t b = a + 1; b < piece.sources.size(); ++b)
                AddPair(piece.shape, m_origin[piece.sources[a].id], m_origin[piece.sources[b].id]);
        }
    });
}

// The class number tells which span a source's id belongs to: id 3 of the origin and id 3 of the
// destination are different features. A piece under two origin features and one destination
// feature gives two errors.
void RuleCheck::OverlapBetween() {
    TE_Graph graph = Graph();
    for (size_t i = 0; i < m_origin.size(); ++i)
        graph.Add(m_origin[i].shape, {c_origin, static_cast<int64_t>(i)});
    for (size_t i = 0; i < m_destination.size(); ++i)
        graph.Add(m_destination[i].shape, {c_destination, static_cast<int64_t>(i)});
    TE_Areas_Overlay(graph, {.operation = OverlayOperation::Intersect, .classCount = 2}, [&](TE_Feature& piece) {
        for (const Source& a : piece.sources) {
            for (const Source& b : piece.sources) {
                if (a.classNumber == c_origin && b.classNumber == c_destination)
                    Add(piece.shape, &m_origin[a.id], m_rule.originClass, &m_destination[b.id],
                        m_rule.destinationClass);
            }
        }
    });
}

/// What of each covered feature lies outside all covering ones.
void RuleCheck::NotCoveredByClass(Shapes covered, Shapes covering, int coveredClass) {
    // The covered features take the origin number here even when they are the rule's destination,
    // as in the second pass for type 5. Inside this method the numbers mean covered and covering
    // only.
    TE_Graph graph = Graph();
    for (size_t i = 0; i < covered.size(); ++i)
        graph.Add(covered[i].shape, {c_origin, static_cast<int64_t>(i)});
    for (size_t i = 0; i < covering.size(); ++i)
        graph.Add(covering[i].shape, {c_destination, static_cast<int64_t>(i)});
    TE_Areas_Overlay(graph, {.operation = OverlayOperation::Erase}, [&](TE_Feature& piece) {
        for (const Source& source : piece.sources) {
            // Where covered features overlap each other, one uncovered piece can have several
            // sources, and each of those features gets its own error with that piece.
            if (source.classNumber == c_origin)
                Add(piece.shape, &covered[source.id], coveredClass);
        }
    });
}

/// A feature that lies within no single destination feature is the error, whole.
void RuleCheck::NotCoveredBySingle() {
    // Unlike NotCoveredByClass, this does not join the covering features: a square whose halves
    // lie in two different destination polygons is an error here, though no part of it is bare.
    const SpatialIndex index = IndexOf(m_destination);
    for (const MemberShape& member : m_origin) {
        // The poll may be unset, hence the test. This loop builds no graph that would poll on its
        // behalf, so it calls it once for each feature.
        if (m_poll)
            m_poll();
        const bool covered = index.Any(member.shape.Envelope(), [&](uint32_t candidate) {
            const Geometry& cover = m_destination[candidate].shape;
            // Comparing envelopes is cheap and rules out most covers that cannot hold the feature
            // before Difference is worked out. The widening, like the test for a negligible rest,
            // lets borders that coincide only within the limit pass.
            return cover.Envelope().Expanded(m_near).Contains(member.shape.Envelope()) &&
                   Negligible(Difference(member.shape, cover));
        });
        if (!covered)
            Add(member.shape, &member, m_rule.originClass);
    }
}

/// What of each origin line, or boundary, lies off the destination's lines, boundaries or areas.
void RuleCheck::LinesNotCovered(bool byOutlines, bool originOutlines, bool areas) {
    TE_Graph graph = Graph();
    for (size_t i = 0; i < m_origin.size(); ++i) {
        const Geometry& shape = m_origin[i].shape;
        // The outline must be taken for origin polygons, because the overlay below compares lines;
        // the source keeps the number of the polygon, so the error still names it.
        graph.Add(originOutlines ? Outline(shape) : shape, {c_origin, static_cast<int64_t>(i)});
    }
    for (size_t i = 0; i < m_destination.size(); ++i) {
        const Geometry& shape = m_destination[i].shape;
        const Source source{c_destination, static_cast<int64_t>(i)};
        // Boundaries come before areas in this choice. With neither asked for, a destination
        // polygon is left out of the graph and so covers nothing.
        if (byOutlines)
            graph.AddOutline(shape, source);
        else if (areas || shape.Type() != GeometryType::Polygon)
            graph.Add(shape, source);
    }
    TE_Lines_Overlay(graph, {.operation = OverlayOperation::Erase}, [&](TE_Feature& piece) {
        for (const Source& source : piece.sources) {
            if (source.classNumber == c_origin)
                Add(piece.shape, &m_origin[source.id], m_rule.originClass);
        }
    });
}

// Tests each point of a multipoint by itself, so one feature can give several errors. One fitting
// polygon is enough.
void RuleCheck::PointsAgainstAreas(bool properlyInside) {
    const SpatialIndex index = IndexOf(m_destination);
    for (const MemberShape& member : m_origin) {
        for (const WKSPoint point : member.shape.XY()) {
            const WKSEnvelope at{point.x, point.y, point.x, point.y};
            const bool fits = index.Any(at, [&](uint32_t candidate) {
                const Geometry& area = m_destination[candidate].shape;
                const bool onBoundary = DistanceToPaths(point, area) <= m_near;
                // The boundary is decided by distance first, so a point within the limit of a ring
                // counts as on it and not as inside. The test is for one polygon at a time: a
                // point on the border of one but well inside another still passes as properly
                // inside.
                return properlyInside ? !onBoundary && LocateInPolygon(area, point) == Location::Inside : onBoundary;
            });
            if (!fits)
                Add(PointShape(point), &member, m_rule.originClass);
        }
    }
}

/// A polygon with no point of the destination, or (for `exactlyOne`) with other than one.
void RuleCheck::PointsInAreas(bool exactlyOne) {
    // The index is built over the single points here, not over features, so that each point of a
    // multipoint is counted. These boxes are not widened; the search box of the polygon is widened
    // instead.
    std::vector<WKSPoint> points;
    std::vector<WKSEnvelope> envelopes;
    for (const MemberShape& member : m_destination) {
        for (const WKSPoint point : member.shape.XY()) {
            points.push_back(point);
            envelopes.push_back({point.x, point.y, point.x, point.y});
        }
    }
    const SpatialIndex index(envelopes);
    for (const MemberShape& member : m_origin) {
        size_t count = 0;
        index.Search(member.shape.Envelope().Expanded(m_near), [&](uint32_t i) {
            // A point on the boundary counts as in the polygon, and one on a border shared by two
            // polygons counts for both.
            if (DistanceToPaths(points[i], member.shape) <= m_near ||
                LocateInPolygon(member.shape, points[i]) != Location::Outside)
                ++count;
        });
        // With counts of 0, 1 and 2, `exactlyOne` reports the first and the last; otherwise only 0
        // is an error.
        if (exactlyOne ? count != 1 : count == 0)
            Add(member.shape, &member, m_rule.originClass);
    }
}

/// The stretches that two lines share.
void RuleCheck::LinesOverlap(bool within) {
    TE_Graph graph = Graph();
    for (size_t i = 0; i < m_origin.size(); ++i)
        graph.Add(m_origin[i].shape, {c_origin, static_cast<int64_t>(i)});
    // Within one class the destination stays out of the graph, as the source ids are then all
    // looked up in the origin span.
    for (size_t i = 0; !within && i < m_destination.size(); ++i)
        graph.Add(m_destination[i].shape, {c_destination, static_cast<int64_t>(i)});
    std::set<std::pair<int64_t, int64_t>> reported;
    TE_Lines_Overlay(graph, {.operation = OverlayOperation::Intersect, .classCount = within ? 1 : 2},
                     [&](TE_Feature& piece) {
                         for (const Source& a : piece.sources) {
                             for (const Source& b : piece.sources) {
                                 // Both loops run over all sources, so sources 2 and 5 come up as
                                 // (2, 5) and (5, 2) and each is also paired with itself. The
                                 // comparison lets only (2, 5) through. It compares positions;
                                 // AddPair then orders by object id.
                                 if (within && a.classNumber == c_origin && b.classNumber == c_origin && a.id < b.id)
                                     AddPair(piece.shape, m_origin[a.id], m_origin[b.id]);
                                 else if (!within && a.classNumber == c_origin && b.classNumber == c_destination)
                                     Add(piece.shape, &m_origin[a.id], m_rule.originClass, &m_destination[b.id],
                                         m_rule.destinationClass);
                             }
                         }
                     });
}

/// Where two lines cross or touch, apart from where ends meet, and (for `touchInterior`) apart from the ends alone;
/// and where they overlap.
void RuleCheck::LinesIntersect(bool within, bool touchInterior) {
    // Must come first: the errors found up to here are exactly the overlaps, and their count marks
    // where they end once points are appended behind them.
    LinesOverlap(within);
    const size_t overlaps = m_errors.size();
    TE_Graph graph = Graph();
    for (size_t i = 0; i < m_origin.size(); ++i)
        graph.Add(m_origin[i].shape, {c_origin, static_cast<int64_t>(i)});
    for (size_t i = 0; !within && i < m_destination.size(); ++i)
        graph.Add(m_destination[i].shape, {c_destination, static_cast<int64_t>(i)});
    // Tells whether a point lies on a stretch already reported for the same two lines. The ends of
    // such a stretch are nodes as well and would otherwise be reported again as points. Both
    // orders of the ids are tried because AddPair may have exchanged them.
    const auto onOverlap = [&](WKSPoint point, int64_t a, int64_t b) {
        for (size_t i = 0; i < overlaps; ++i) {
            const TopologyError& error = m_errors[i];
            if (((error.originOid == a && error.destinationOid == b) ||
                 (error.originOid == b && error.destinationOid == a)) &&
                DistanceToPaths(point, error.shape) <= m_near)
                return true;
        }
        return false;
    };
    TE_Nodes_Overlay(graph, {.operation = OverlayOperation::Union}, [&](TE_Feature& node) {
        for (const WKSPoint point : node.shape.XY()) {
            for (const Source& a : node.sources) {
                for (const Source& b : node.sources) {
                    const bool pair = within ? a.classNumber == c_origin && b.classNumber == c_origin && a.id < b.id
                                             : a.classNumber == c_origin && b.classNumber == c_destination;
                    if (!pair)
                        continue;
                    const MemberShape& first = m_origin[a.id];
                    const MemberShape& second = within ? m_origin[b.id] : m_destination[b.id];
                    const bool endOfFirst = IsEndOf(point, first.shape, m_near);
                    const bool endOfSecond = IsEndOf(point, second.shape, m_near);
                    // If the point is an end of one line and lies in the middle of the other, it
                    // is an error only with `touchInterior`. An end of both is an error in neither
                    // mode, and an end of neither, a true crossing, in both.
                    const bool broken = touchInterior ? !(endOfFirst && endOfSecond) : !endOfFirst && !endOfSecond;
                    if (!broken || onOverlap(point, first.oid, second.oid))
                        continue;
                    if (within)
                        AddPair(PointShape(point), first, second);
                    else
                        Add(PointShape(point), &first, m_rule.originClass, &second, m_rule.destinationClass);
                }
            }
        }
    });
}

/// An end that touches no other line, no other end of its own and no other part of its own line, where that makes a
/// node of three ends.
void RuleCheck::Dangles() {
    const SpatialIndex index = IndexOf(m_origin);
    for (size_t i = 0; i < m_origin.size(); ++i) {
        const std::vector<WKSPoint> ends = EndsOf(m_origin[i].shape);
        for (size_t e = 0; e < ends.size(); ++e) {
            const WKSPoint end = ends[e];
            // The checks run from the line itself outwards, and each later one is skipped once the
            // end is joined.
            bool joined = OnItsOwnLine(m_origin[i].shape, e, m_near);
            // Covers ends of the same line that meet, such as the two of a closed path or those of
            // two parts.
            for (size_t other = 0; other < ends.size() && !joined; ++other)
                joined = other != e && Same(ends[other], end, m_near);
            joined = joined || index.Any({end.x, end.y, end.x, end.y}, [&](uint32_t candidate) {
                // The line itself must be left out, for its own end is always at distance 0 from
                // it and no end would ever be reported.
                return candidate != i && DistanceToPaths(end, m_origin[candidate].shape) <= m_near;
            });
            if (!joined)
                Add(PointShape(end), &m_origin[i], m_rule.originClass);
        }
    }
}

/// A place where the ends of exactly two lines meet, and nothing else.
void RuleCheck::PseudoNodes() {
    // Looks at what is present at each end. The line being visited is among the candidates too, so
    // the counts below include it.
    const SpatialIndex index = IndexOf(m_origin);
    std::set<std::pair<double, double>> done;
    for (size_t i = 0; i < m_origin.size(); ++i) {
        for (const WKSPoint end : EndsOf(m_origin[i].shape)) {
            std::vector<uint32_t> endsHere, linesHere;
            int endCount = 0;
            index.Search({end.x, end.y, end.x, end.y}, [&](uint32_t candidate) {
                const Geometry& line = m_origin[candidate].shape;
                if (DistanceToPaths(end, line) > m_near)
                    return;
                linesHere.push_back(candidate);
                // Counts ends, not lines: a closed line adds 2 here but stands only once in
                // `endsHere`.
                for (const WKSPoint other : EndsOf(line))
                    endCount += Same(other, end, m_near);
                if (IsEndOf(end, line, m_near))
                    endsHere.push_back(candidate);
            });
            // Two ends from two lines means one end each. A closed line fails with one entry in
            // `endsHere`, and a third line passing through fails with three in `linesHere`. The
            // insert stands last so that only places to be reported are remembered; it stops the
            // second line from reporting the same coordinates again.
            if (endCount != 2 || endsHere.size() != 2 || linesHere.size() != 2 || !done.insert({end.x, end.y}).second)
                continue;
            AddPair(PointShape(end), m_origin[endsHere[0]], m_origin[endsHere[1]]);
        }
    }
}

/// Within one line: where segments that do not follow each other meet, and where any run along each other.
void RuleCheck::SelfIntersect(bool crossings, bool overlaps) {
    for (const MemberShape& member : m_origin) {
        if (m_poll)
            m_poll();
        TE_Graph graph = Graph();
        // Runs on over all paths, so each segment of the feature has its own id. Here the id is no
        // position in a span, and the callbacks only use how many sources there are.
        int64_t segments = 0;
        for (size_t path = 0; path < member.shape.PathCount(); ++path) {
            // Each segment on its own, so that the graph tells where they meet and which run along each other.
            const std::span<const WKSPoint> points = member.shape.PathXY(path);
            for (size_t s = 1; s < points.size(); ++s) {
                const WKSPoint segment[] = {points[s - 1], points[s]};
                graph.Add(Geometry::Line(segment), {c_origin, segments++});
            }
        }
        if (overlaps) {
            TE_Lines_Overlay(graph, {.operation = OverlayOperation::Intersect, .classCount = 1},
                             [&](TE_Feature& piece) {
                                 if (piece.sources.size() >= 2)
                                     Add(piece.shape, &member, m_rule.originClass);
                             });
        }
        if (!crossings)
            continue;
        // The number of segments at the node is what TouchesItself needs to tell an ordinary
        // vertex from a crossing.
        TE_Nodes_Overlay(graph, {.operation = OverlayOperation::Union}, [&](TE_Feature& node) {
            for (const WKSPoint point : node.shape.XY()) {
                if (TouchesItself(member.shape, point, node.sources.size()))
                    Add(PointShape(point), &member, m_rule.originClass);
            }
        });
    }
}

/// Whether a line, whose segments meet `segments` times at the point, crosses or touches itself there. Consecutive
/// segments meet at their vertex, and a path may close at its start.
bool RuleCheck::TouchesItself(const Geometry& line, WKSPoint point, size_t segments) const {
    // Counts how often the line has a vertex at the point, how many path ends lie there, and
    // whether one path both starts and ends there.
    size_t occurrences = 0, ends = 0;
    bool closesHere = false;
    for (size_t path = 0; path < line.PathCount(); ++path) {
        const std::span<const WKSPoint> points = line.PathXY(path);
        for (size_t i = 0; i < points.size(); ++i) {
            // Repeated vertices in a row count as one visit, or a doubled point would look like a
            // return to the place.
            if (Same(points[i], point, m_near) && (i == 0 || !Same(points[i - 1], point, m_near)))
                ++occurrences;
        }
        const bool atStart = Same(points.front(), point, m_near), atEnd = Same(points.back(), point, m_near);
        ends += atStart + atEnd;
        closesHere = closesHere || (atStart && atEnd);
    }
    // With no vertex at the point, a single segment just passes through it; two or more can only
    // meet there by crossing or touching.
    if (occurrences == 0)
        return segments >= 2;
    // An inner vertex joins two segments and a path's end has one. Anything beyond that is another
    // part of the line running through the vertex.
    if (occurrences == 1)
        return segments > (ends > 0 ? 1u : 2u);
    // Two visits are allowed only where one closed path starts and ends. The ring (0, 0), (10, 0),
    // (10, 10), (0, 0) has two visits, two ends and two segments at (0, 0), so it is not reported;
    // a third segment there would be. Two separate paths whose ends meet do count as touching.
    return !(occurrences == 2 && closesHere && ends == 2) || segments > 2;
}

// Only the number of paths matters, so parts that join end to end are reported too. The error is
// the whole line, once for each feature.
void RuleCheck::MultipartLines() {
    for (const MemberShape& member : m_origin) {
        if (member.shape.PathCount() > 1)
            Add(member.shape, &member, m_rule.originClass);
    }
}

// Each point needs just one line that fits. With `endsOnly`, a point in the middle of a line is an
// error although it lies on it.
void RuleCheck::PointsOnLines(bool endsOnly) {
    const SpatialIndex index = IndexOf(m_destination);
    for (const MemberShape& member : m_origin) {
        for (const WKSPoint point : member.shape.XY()) {
            const bool covered = index.Any({point.x, point.y, point.x, point.y}, [&](uint32_t candidate) {
                const Geometry& line = m_destination[candidate].shape;
                return endsOnly ? IsEndOf(point, line, m_near) : DistanceToPaths(point, line) <= m_near;
            });
            if (!covered)
                Add(PointShape(point), &member, m_rule.originClass);
        }
    }
}

/// Of one class: each pair of points at one place. Of two: each origin point with no destination point there.
void RuleCheck::PointsCoincide(bool within) {
    const Shapes others = within ? m_origin : m_destination;
    const SpatialIndex index = IndexOf(others);
    for (size_t i = 0; i < m_origin.size(); ++i) {
        for (const WKSPoint point : m_origin[i].shape.XY()) {
            bool found = false;
            index.Search({point.x, point.y, point.x, point.y}, [&](uint32_t candidate) {
                // Leaves out the feature itself, which would always find its own point.
                if (within && candidate == i)
                    return;
                const bool here = std::ranges::any_of(others[candidate].shape.XY(),
                                                      [&](WKSPoint other) { return Same(other, point, m_near); });
                found = found || here;
                // Both features of a pair are visited by the outer loop. With ids 4 and 7, only
                // the visit of 4 reports, so the pair appears once for that place.
                if (here && within && m_origin[i].oid < others[candidate].oid)
                    AddPair(PointShape(point), m_origin[i], others[candidate]);
            });
            if (!within && !found)
                Add(PointShape(point), &m_origin[i], m_rule.originClass);
        }
    }
}

// The reverse of PointsOnLines with `endsOnly`: here the line is at fault. A closed line has two
// ends at one place, so with no point there it gives two errors.
void RuleCheck::EndsOnPoints() {
    const SpatialIndex index = IndexOf(m_destination);
    for (const MemberShape& member : m_origin) {
        for (const WKSPoint end : EndsOf(member.shape)) {
            const bool covered = index.Any({end.x, end.y, end.x, end.y}, [&](uint32_t candidate) {
                return std::ranges::any_of(m_destination[candidate].shape.XY(),
                                           [&](WKSPoint point) { return Same(point, end, m_near); });
            });
            if (!covered)
                Add(PointShape(end), &member, m_rule.originClass);
        }
    }
}

// The way in from outside. The checker lives only for this call, so the references and spans it
// holds need not last longer, and the errors name features by object id and not by position.
std::vector<TopologyError> CheckRule(const TopologyRule& rule, std::span<const MemberShape> origin,
                                     std::span<const MemberShape> destination, double tolerance, const Poll& poll) {
    return RuleCheck(rule, origin, destination, tolerance, poll).Run();
}

}  // namespace kessaline::topology
