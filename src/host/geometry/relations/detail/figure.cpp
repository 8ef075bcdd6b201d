/*
 * Tests spatial relations between two shapes in the plane, with a tolerance. `CourseTo` follows
 * the edges of one figure past the other and gathers in a `Course` where they run: inside,
 * outside, on its edges, and in which direction along them. `Contains`, `Touches` and
 * `IsCrossedBy` read their answers from those flags, sometimes following in both directions, and
 * `IsRelated` maps each relation to one of them. The trees, loose ends and bands they use are
 * built once in the constructor.
 */
#include "host/geometry/relations/detail/figure.h"

#include "host/geometry/proximity/detail/outline.h"
#include "host/geometry/segment.h"

namespace kessaline::relations {
namespace {

using proximity::Box;
using Edge = proximity::Plane::Edge;

/// A range of shares of an edge. It starts empty.
struct Stretch {
    double begin = c_infinity, end = -c_infinity;

    // Written as a negation so that a range with a NaN bound counts as empty too.
    bool IsEmpty() const { return !(begin <= end); }
    Stretch Intersection(Stretch other) const { return {std::max(begin, other.begin), std::min(end, other.end)}; }
    // Takes the hull of both ranges. That adds nothing false in `StretchNear`, because the zone
    // within a tolerance of a segment is convex and a line meets it in one piece.
    void Include(Stretch other) {
        if (!other.IsEmpty())
            *this = {std::min(begin, other.begin), std::max(end, other.end)};
    }
};

bool IsOn(const Edge& edge, WKSPoint point, double tolerance) {
    return SquaredDistanceToSegment(edge.from, edge.to, point) <= tolerance * tolerance;
}

/// The shares at which `start + share * slope` lies from `low` to `high`.
Stretch SharesBetween(double start, double slope, double low, double high) {
    // Without slope the value is the same at every share, so either the whole line qualifies or
    // none of it, and nothing is divided by 0.
    if (slope == 0)
        return low <= start && start <= high ? Stretch{-c_infinity, c_infinity} : Stretch{};
    // A falling slope swaps the two bounds: start 5, slope -10 and limits 0 and 2 give 0.5 and
    // 0.3, hence the range 0.3 to 0.5.
    const double a = (low - start) / slope, b = (high - start) / slope;
    return {std::min(a, b), std::max(a, b)};
}

/// The part of `edge` within the tolerance of `other`, which is a band with a disc at each end.
Stretch StretchNear(const Edge& edge, const Edge& other, double tolerance) {
    // An edge without length is near as a whole or not at all. It must be settled before the
    // divisions by `length`.
    if (edge.from == edge.to)
        return IsOn(other, edge.from, tolerance) ? Stretch{0, 1} : Stretch{};
    const WKSPoint way = edge.to - edge.from;
    const double length = Distance(edge.from, edge.to);
    Stretch near;
    for (WKSPoint center : {other.from, other.to}) {
        const double along = Dot(center - edge.from, way) / length, aside = Cross(center - edge.from, way) / length;
        if (std::abs(aside) <= tolerance) {
            // Half the chord that the disc cuts from the edge's line. For the edge (0,0)-(10,0),
            // the centre (5,3) and tolerance 5, it is 4, which gives the shares 0.1 to 0.9.
            const double half = std::sqrt(tolerance * tolerance - aside * aside);
            near.Include({(along - half) / length, (along + half) / length});
        }
    }
    if (const double otherLength = Distance(other.from, other.to); otherLength > 0) {
        const WKSPoint axis = (other.to - other.from) * (1 / otherLength), start = edge.from - other.from;
        // The band is where the edge lies between the two ends of `other` lengthwise and within
        // the tolerance of its axis sideways.
        near.Include(SharesBetween(Dot(start, axis), Dot(way, axis), 0, otherLength)
                         .Intersection(SharesBetween(Cross(start, axis), Cross(way, axis), -tolerance, tolerance)));
    }
    return near.Intersection({0, 1});
}

/// Edges that run together do so from one vertex to another, which edges that cross at a narrow angle do not.
bool RunTogether(const Edge& a, const Edge& b, double tolerance) {
    const WKSPoint vertices[] = {a.from, a.to, b.from, b.to};
    const WKSPoint* first = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!IsOn(i < 2 ? b : a, vertices[i], tolerance))
            continue;
        if (first && Distance(*first, vertices[i]) > 2 * tolerance)
            return true;
        first = first ? first : &vertices[i];
    }
    return false;
}

// Keeps the points at which an odd number of path ends meet. A closed path cancels its own end,
// and paths A-B and B-C leave A and C. Sorting brings equal ends together and leaves the result in
// order of x, which the search in `HasEndOn` depends on.
std::vector<WKSPoint> LooseEnds(const Geometry& line) {
    std::vector<WKSPoint> all, loose;
    for (size_t path = 0; path < line.PathCount(); ++path) {
        if (const auto points = line.PathXY(path);
            !points.empty() && IsFinite(points.front()) && IsFinite(points.back()))
            all.insert(all.end(), {points.front(), points.back()});
    }
    std::ranges::sort(all);
    for (WKSPoint end : all) {
        if (!loose.empty() && loose.back() == end)
            loose.pop_back();
        else
            loose.push_back(end);
    }
    return loose;
}

}  // namespace

// Curves and multipatches are flattened first, since the comparisons know only straight edges.
// Only lines get `m_ends`, so `HasEndOn` is false for points and areas. The bands are built from
// the tree's own items, and later calls must pass them that same sequence.
Figure::Figure(const Geometry& shape, double tolerance) : m_dimension(Dimension(shape.Type())), m_tolerance(tolerance) {
    const bool isPlain = !shape.HasCurves() && shape.Type() != GeometryType::Multipatch;
    const proximity::Plane plane;
    // The edges of a line or an area come along its paths; those of points, in any order.
    m_edges = proximity::BoxTree<Edge>(isPlain ? plane.EdgesOf(shape) : plane.EdgesOf(proximity::Flattened(shape)),
                                       m_dimension > 0 ? proximity::ItemOrder::AlongPaths : proximity::ItemOrder::Any);
    if (m_dimension == 1)
        m_ends = LooseEnds(shape);
    if (m_dimension == 2)
        m_bands = proximity::Bands(m_edges.ItemsOf(m_edges.Root()));
}

bool Figure::IsRelated(SpatialRelation relation, const Figure& other) const {
    using enum BoundaryRule;
    // The methods below ask for the root of both trees, so empty figures must be turned away here.
    if (m_edges.IsEmpty() || other.m_edges.IsEmpty())
        return false;
    switch (relation) {
        case SpatialRelation::Contains: return Contains(other, Admitted);
        case SpatialRelation::CompletelyContains: return Contains(other, NoContact);
        case SpatialRelation::ContainsClementini: return Contains(other, NotOnly);
        case SpatialRelation::Within: return other.Contains(*this, Admitted);
        case SpatialRelation::CompletelyWithin: return other.Contains(*this, NoContact);
        case SpatialRelation::WithinClementini: return other.Contains(*this, NotOnly);
        case SpatialRelation::AreIdenticalTo: return Contains(other, Admitted) && other.Contains(*this, Admitted);
        case SpatialRelation::BoundaryTouches: return Touches(other);
        case SpatialRelation::ShareALineSegmentWith: return CourseTo(other).SharesStretch();
        case SpatialRelation::CrossedByTheOutlineOf: return IsCrossedBy(other);
        default: return false;
    }
}

// Goes from cheap tests to dear ones: dimension and bounds, then vertices, then the full course of
// the edges. The rule is applied last, to a figure already known to be covered.
bool Figure::Contains(const Figure& other, BoundaryRule rule) const {
    Box<2> both = m_edges.BoundsOf(m_edges.Root());
    const Box<2> own = both;
    both.Include(other.m_edges.BoundsOf(other.m_edges.Root()));
    // How far the other's bounds stick out beyond these on the worst side: own x from 0 to 10
    // against -0.5 to 8 gives 0.5.
    const double overhang = std::max(
        {own.low[0] - both.low[0], own.low[1] - both.low[1], both.high[0] - own.high[0], both.high[1] - own.high[1]});
    if (other.m_dimension > m_dimension || overhang > m_tolerance)
        return false;
    // Most shapes that an area is tested against and does not contain have a vertex outside it, as those that cross
    // its boundary: that decides before their edges are followed.
    if (m_dimension == 2 && HasVertexOutside(other))
        return false;

    const Course course = other.CourseTo(*this);
    // An outline that fits may still surround a hole, or be the rim of one.
    if (course.outside || (other.m_dimension == 2 && (course.against || CourseTo(other).inside)))
        return false;
    if (rule == BoundaryRule::Admitted || m_dimension == 0)
        return true;
    // Contact means the outline for an area, but the loose ends for a line.
    if (rule == BoundaryRule::NoContact)
        return m_dimension == 2 ? !course.onEdges : !HasEndOn(other);
    // For figures of equal dimension the rule asks nothing more. A line that merely follows an
    // area's outline fails here, as does a point that lies just on a line's end.
    return other.m_dimension == m_dimension || (m_dimension == 2 ? course.inside : course.meetsAwayFromEnds);
}

// Swaps the figures so that this one has the lower dimension. Lines may then meet only at ends.
// Two areas may share outline only in opposite directions, because edges running the same way have
// their insides on the same side.
bool Figure::Touches(const Figure& other) const {
    if (m_dimension > other.m_dimension)
        return other.Touches(*this);
    const Course course = CourseTo(other);
    if (!course.onEdges || course.inside)
        return false;
    if (other.m_dimension < 2)
        return !course.meetsAwayFromEnds && !course.SharesStretch();
    return m_dimension < 2 || (!course.along && !other.CourseTo(*this).inside);
}

// Between lines, a crossing is a contact away from the ends without a shared stretch. Otherwise
// the followed figure must have parts inside and outside the area and meet its outline.
bool Figure::IsCrossedBy(const Figure& other) const {
    if (m_dimension == 0 || other.m_dimension == 0)
        return false;
    const Course course = m_dimension == 2 ? other.CourseTo(*this) : CourseTo(other);
    if (m_dimension == 1 && other.m_dimension == 1)
        return course.meetsAwayFromEnds && !course.SharesStretch();
    return course.inside && course.outside && course.onEdges;
}

Figure::Course Figure::CourseTo(const Figure& other) const {
    const Box<2>& target = other.m_edges.BoundsOf(other.m_edges.Root());
    Course course;
    const auto comesNear = [&](const Box<2>& bounds) {
        const bool near = bounds.GapTo(target) <= m_tolerance;
        // Edges in a box that is too far away are not followed, so their being outside has to be
        // noted here.
        course.outside |= !near;
        return near;
    };
    // Returning false keeps the search going, since the flags must cover all edges that come near.
    m_edges.Any(m_edges.Root(), comesNear, [&](const Edge& edge) { return Follow(edge, other, course), false; });
    return course;
}

// Splits the edge into the stretches near the other's edges and the gaps between them, and adds
// what it finds to `course`.
void Figure::Follow(const Edge& edge, const Figure& other, Course& course) const {
    const Box<2> bounds = edge.Bounds();
    const WKSPoint way = edge.to - edge.from;
    std::vector<Stretch> contacts;
    bool along = false, against = false;
    const auto compare = [&](const Edge& near) {
        if (const Stretch contact = StretchNear(edge, near, m_tolerance); !contact.IsEmpty()) {
            contacts.push_back(contact);
            if (RunTogether(edge, near, m_tolerance))
                (Dot(way, near.to - near.from) > 0 ? along : against) = true;
            // A contact counts as away from the ends when no loose end of either figure lies on
            // both edges. Once the flag is set, the searches for ends are skipped.
            course.meetsAwayFromEnds =
                course.meetsAwayFromEnds || (!HasEndOn(edge, near) && !other.HasEndOn(edge, near));
        }
        return false;
    };
    other.m_edges.Any(
        other.m_edges.Root(), [&](const Box<2>& box) { return box.GapTo(bounds) <= m_tolerance; }, compare);
    course.onEdges |= !contacts.empty();
    course.along |= along;
    // An edge with neighbours in both directions counts as running along, not against.
    course.against |= against && !along;

    // A gap holds no edge of the other figure, so its midpoint answers for all of it. Contacts 0
    // to 0.2 and 0.6 to 1 leave one gap, tested at 0.4. The order by `begin` is needed for this
    // walk.
    std::ranges::sort(contacts, {}, &Stretch::begin);
    double reached = 0;
    const auto locateUpTo = [&](double share) {
        if (share > reached)
            (other.AreaContains(edge.from + way * ((reached + share) / 2)) ? course.inside : course.outside) = true;
    };
    for (const Stretch& contact : contacts) {
        locateUpTo(contact.begin);
        // Contacts may overlap or nest, so a shorter one must not move the mark back.
        reached = std::max(reached, contact.end);
    }
    locateUpTo(1);
}

// Does not apply the tolerance: callers deal with points near the outline themselves. A figure
// that is not an area contains nothing, so gaps beside a line or a point count as outside.
bool Figure::AreaContains(WKSPoint point) const {
    if (m_dimension != 2)
        return false;
    if (!m_bands.IsEmpty())
        return m_bands.Surround(m_edges.ItemsOf(m_edges.Root()), point);
    const proximity::Plane::Ray ray({point, point});
    bool inside = false;
    m_edges.Any(
        m_edges.Root(), [&](const Box<2>& bounds) { return ray.MayMeet(bounds); },
        [&](const Edge& edge) { return inside ^= ray.Crosses(edge), false; });
    return inside;
}

// Looks at the start of each edge, so the last vertex of an open line is not tested. False
// therefore does not prove containment, and `Contains` still follows the edges. A vertex within
// the tolerance of the outline is not outside.
bool Figure::HasVertexOutside(const Figure& other) const {
    for (const Edge& edge : other.m_edges.ItemsOf(other.m_edges.Root())) {
        if (AreaContains(edge.from))
            continue;
        const Box<2> vertex = Box<2>::At({edge.from.x, edge.from.y});
        const bool onEdges =
            !m_bands.IsEmpty()
                ? m_bands.Reach(m_edges.ItemsOf(m_edges.Root()), edge.from, m_tolerance)
                : m_edges.Any(
                      m_edges.Root(), [&](const Box<2>& bounds) { return bounds.GapTo(vertex) <= m_tolerance; },
                      [&](const Edge& own) { return IsOn(own, edge.from, m_tolerance); });
        if (!onEdges)
            return true;
    }
    return false;
}

// Whether a loose end of this figure lies on both edges. Binary search narrows the ends to those
// within the x range of `a`, widened by the tolerance so that none close to it is missed.
bool Figure::HasEndOn(const Edge& a, const Edge& b) const {
    const WKSEnvelope window = EnvelopeOf(a.from, a.to).Expanded(m_tolerance);
    return std::any_of(std::ranges::lower_bound(m_ends, window.xMin, {}, &WKSPoint::x),
                       std::ranges::upper_bound(m_ends, window.xMax, {}, &WKSPoint::x),
                       [&](WKSPoint end) { return IsOn(a, end, m_tolerance) && IsOn(b, end, m_tolerance); });
}

bool Figure::HasEndOn(const Figure& other) const {
    // Passing the same edge twice reduces the test for two edges to a test for one.
    return std::ranges::any_of(other.m_edges.ItemsOf(other.m_edges.Root()),
                               [&](const Edge& edge) { return HasEndOn(edge, edge); });
}

}  // namespace kessaline::relations
