/*
 * Thins the boundaries and lines held in the geometry cache without letting a shortcut sweep over
 * another vertex. RunSteps flags the input, groups touching polygons, and cuts everything into
 * lines that run from node to node. Each pass sorts those lines into waves whose members do not
 * meet, computes their edits in parallel and applies them on the calling thread, until a pass
 * changes nothing. Removed vertices carry the c_removed flag, which the later steps, the counts
 * and BuildFeatureGeometry read. Run must come before CrossesOthers, since it builds the segment
 * index that the search uses.
 */
#include "engines/generalization/simplification.h"

#include <atomic>
#include <numeric>
#include <ranges>

#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "platform/call_poll.h"
#include "platform/parallel.h"
#include "server/text_column.h"

namespace kessaline {
namespace {

using namespace simplify_flags;
using AttributeType = ElementClass::AttributeType;

// How many lines of a wave are applied between two polls.
constexpr int c_pollEvery = 20;

/// Where the segment ab crosses the edge cd, computed the same way whichever partition asks: the two are put in a
/// fixed order first, so that neighbouring partitions cut a crossing feature at exactly the same point.
std::optional<WKSPoint> CanonicalCrossing(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d) {
    if (!SegmentsIntersect(a, b, c, d))
        return std::nullopt;
    if (b < a)
        std::swap(a, b);
    if (d < c)
        std::swap(c, d);
    if (std::pair(c, d) < std::pair(a, b)) {
        std::swap(a, c);
        std::swap(b, d);
    }
    const WKSPoint r = b - a, s = d - c;
    const double denominator = Cross(r, s);
    if (denominator == 0)
        return std::nullopt;  // along each other: no single point
    // The crossing is a + r t. For (0,0)-(4,0) and (2,-1)-(2,3) the cross products are 8 and 16,
    // so t = 0.5 and the point is (2,0). The clamp keeps rounding from placing it beyond an end of
    // the segment.
    const double t = std::clamp(Cross(c - a, s) / denominator, 0.0, 1.0);
    return a + r * t;
}

// The signed area by trapezoids under each segment: positive for a clockwise ring, negative for a
// counter-clockwise one. The unit square (0,0), (0,1), (1,1), (1,0), (0,0) gives 1. The list has
// to close itself, as no closing segment is added.
double RingSum(std::span<const WKSPoint> points) {
    double sum = 0;
    for (size_t i = 1; i < points.size(); ++i)
        sum += 0.5 * (points[i].y + points[i - 1].y) * (points[i].x - points[i - 1].x);
    return sum;
}

/// The rectangle along the chord of a section that holds the section's polygon (the section closed by its chord): a
/// point outside the rectangle lies outside the polygon, so only points in it need the test against the whole ring,
/// which a long section makes slow. Its sides stand off by far more than the rounding of the measures can err.
class ChordStrip {
public:
    /// The ring closes: its last point repeats the first.
    explicit ChordStrip(std::span<const WKSPoint> ring) : m_origin(ring.front()) {
        // The point before the closing one is the last vertex of the section, so this runs from
        // the section's start to its end.
        const WKSPoint chord = ring[ring.size() - 2] - m_origin;
        const double length = std::hypot(chord.x, chord.y);
        if (!(length > 0))
            return;  // a section back to its start: every point needs the ring test
        m_axis = chord * (1 / length);
        for (const WKSPoint point : ring) {
            const WKSPoint offset = point - m_origin;
            // Every ring point is measured, not just the chord's ends, so a section that bulges
            // back past its start is covered too. For (0,0), (5,3), (10,0) the box is 0 to 10
            // along and 0 to 3 across: (5,-2) is excluded, (1,2) goes on to the ring test.
            m_along.Include(WKSPoint{Dot(offset, m_axis), Cross(m_axis, offset)});
        }
        m_along = m_along.Expanded(
            1e-9 * (m_along.Width() + m_along.Height() + std::abs(m_origin.x) + std::abs(m_origin.y) + 1));
        m_usable = true;
    }

    bool Excludes(WKSPoint point) const {
        if (!m_usable)
            return false;
        const WKSPoint offset = point - m_origin;
        return !m_along.Contains(WKSPoint{Dot(offset, m_axis), Cross(m_axis, offset)});
    }

private:
    WKSPoint m_origin, m_axis;
    /// Along the chord (x) and to its left (y).
    WKSEnvelope m_along;
    bool m_usable = false;
};

String FormatFixed(double value) {
    return Format("{:.6f}", value);
}

}  // namespace

Simplification::Simplification(GeometryCache& cache, SimplificationSettings settings)
    : m_cache(cache), m_settings(settings) {
    m_lineVertices = m_lines.AddAttribute(AttributeType::IdList, "CONTENT");
    m_groupMembers = m_groups.AddAttribute(AttributeType::IdList, "CONTENT");
    m_groupArea = m_groups.AddAttribute(AttributeType::Double, "AREA");
    // The group id is an attribute of the cache's own features, unlike the lines and groups, which
    // live in this object. It is looked up first so that a cache that already has it does not get
    // a second one.
    m_groupId = m_cache.Features().FindAttribute("GROUP_ID").value_or(-1);
    if (m_groupId < 0)
        m_groupId = m_cache.Features().AddAttribute(AttributeType::Long, "GROUP_ID");
}

void Simplification::Run(const std::function<void()>& poll) {
    // Nothing before the end asks where segments lie: they stay out of the index, which every removal would edit.
    m_cache.IndexSegments(false);
    RunSteps(poll);
    // Built after the last removal, so the index describes the simplified segments and need not be
    // kept up to date during the passes.
    IndexLiveSegments();
    m_cache.CompactParts();
}

void Simplification::RunSteps(const std::function<void()>& poll) {
    // Indexed by feature id over all source classes; features that serve as context stay false.
    // The grouping relies on it through IsUngroupedInput, so it is filled first.
    m_isInput.assign(m_cache.Count(ElementKind::Feature), false);
    for (const ElementId feature : m_cache.FeaturesOf(0))
        m_isInput[feature] = true;
    FlagInput();
    poll();
    // Corners are judged on the input shape, before any vertex goes, and only the weighted area
    // kernel asks for them.
    if (m_settings.algorithm == SimplifyAlgorithm::WeightedArea)
        FlagCorners();
    if (m_settings.polygons)
        BuildGroups();
    if (BuildNodeToNodeLines(poll) == 0)
        return;  // nothing to simplify here: the partition is all context, or empty
    // A section refused in one pass may become possible once another line has lost the vertex that
    // stood in its way, so passes repeat until none changes a line. The last, idle pass counts as
    // well: a result that settles at once reports 2.
    for (int pass = 1;; ++pass) {
        poll();
        size_t changed = 0;
        // The waves are formed anew for each pass, because the lines have shrunk and some are
        // done.
        for (const IdList& wave : Waves())
            changed += SimplifyWave(wave, pass, poll);
        m_passes = pass;
        if (changed == 0)
            break;
    }
    if (m_settings.polygons && m_settings.minimumArea > 0) {
        for (const ElementId feature : m_cache.FeaturesOf(0))
            RemoveSmallHoles(feature);
    }
}

void Simplification::FlagInput() {
    ElementClass& vertices = m_cache.Vertices();
    IdList related;
    for (const ElementId feature : m_cache.FeaturesOf(0)) {
        m_cache.Features().SetFlag(feature, c_input);
        // Has to come before the part ids are read below, so that the pieces of cut segments are
        // flagged along with the rest.
        if (m_cache.Partition())
            InsertBoundaryVertices(feature);
        for (size_t part = 0; part < m_cache.PartCount(feature); ++part) {
            related.clear();
            m_cache.GetPartIds(feature, part, ElementKind::Segment, related);
            m_cache.Segments().SetFlagForList(related, c_input);
            related.clear();
            m_cache.GetPartIds(feature, part, ElementKind::Vertex, related);
            vertices.SetFlagForList(related, c_input);
            if (!m_settings.polygons) {
                m_cache.SetAttributes(ElementKind::Vertex, related.front(), cache_bits::c_lineEnd);
                m_cache.SetAttributes(ElementKind::Vertex, related.back(), cache_bits::c_lineEnd);
            }
            // Gives a ring of one feature a node at its own start. Tracing can then begin there
            // and, coming round, ends at the same vertex.
            if (related.front() == related.back() &&
                m_cache.GetRelatedCount(ElementKind::Vertex, related.front(), ElementKind::Feature) == 1)
                vertices.SetFlag(related.front(), vertex_flags::c_node);
        }
    }
}

void Simplification::InsertBoundaryVertices(ElementId feature) {
    if (!(m_cache.GetAttributes(ElementKind::Feature, feature) & cache_bits::c_crossing))
        return;
    const Geometry& partition = *m_cache.Partition();
    // The segments are listed before any is cut, so the pieces made in the loop below are not
    // themselves tested against the partition again.
    IdList segments;
    m_cache.GetRelated(ElementKind::Feature, feature, ElementKind::Segment, segments);
    for (const ElementId segment : segments) {
        if (!m_cache.IsLive(ElementKind::Segment, segment) ||
            !(m_cache.GetAttributes(ElementKind::Segment, segment) & cache_bits::c_crossing))
            continue;
        // All crossings from the segment's ends as loaded, then cut one after another from its first end.
        const auto [a, b] = m_cache.SegmentPoints(segment);
        const ElementId end = m_cache.SegmentEnds(segment)[1];
        std::vector<std::pair<double, WKSPoint>> crossings;
        for (size_t ring = 0; ring < partition.PathCount(); ++ring) {
            const auto edge = partition.PathXY(ring);
            for (size_t i = 0; i + 1 < edge.size(); ++i) {
                if (const auto point = CanonicalCrossing(a, b, edge[i], edge[i + 1])) {
                    crossings.emplace_back(SquaredDistance(a, *point), *point);
                    // Remembered by partition ring and edge, so that PartitionWithCrossings can
                    // put exactly the same points into the polygon's boundary.
                    m_crossings[{ring, i}].push_back(*point);
                }
            }
        }
        // Sorted by distance from the first end, since each cut continues on the piece between the
        // new vertex and the far end, where the next crossing must lie.
        std::sort(crossings.begin(), crossings.end());
        ElementId piece = segment;
        for (const auto& [distance, point] : crossings) {
            const auto vertex = m_cache.SplitSegmentAt(piece, point, cache_bits::c_crossing);
            if (!vertex)
                continue;
            // As a fixed node the vertex ends every traced line, so the neighbouring partition
            // finds the feature cut at the same place.
            m_cache.Vertices().SetFlag(vertex.value(), c_input | vertex_flags::c_fixed | vertex_flags::c_node);
            piece = *m_cache.SegmentBetween(*vertex, end);
        }
    }
}

void Simplification::FlagCorners() {
    ElementClass& vertices = m_cache.Vertices();
    IdList neighbours;
    // Two sweeps, in this order. The first marks vertices whose angle is near a right angle; the
    // second adds blunt ones between two vertices that are already corners. Corners added by the
    // second sweep count at once for vertices with higher ids.
    for (const bool wide : {false, true}) {
        for (ElementId v = 0; v < static_cast<ElementId>(m_cache.Count(ElementKind::Vertex)); ++v) {
            if (!m_cache.IsLive(ElementKind::Vertex, v) || !vertices.GetFlag(v, c_input))
                continue;
            neighbours.clear();
            m_cache.GetRelated(ElementKind::Vertex, v, ElementKind::Vertex, neighbours);
            if (neighbours.size() != 2)
                continue;
            if (wide && !(vertices.GetFlag(neighbours[0], c_corner) && vertices.GetFlag(neighbours[1], c_corner)))
                continue;
            const WKSPoint p = m_cache.Point(v), a = m_cache.Point(neighbours[0]) - p,
                           b = m_cache.Point(neighbours[1]) - p;
            const double cosine = Dot(a, b) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
            // With the neighbours at (1,0) and (0,1) from the vertex the cosine is 0, a corner in
            // the first sweep. With (-5,1) and (5,1) it is -24 / 26 = -0.92, nearly straight,
            // which only the second sweep accepts.
            if (wide ? cosine < -0.74118 : std::abs(cosine) < 0.25882)
                vertices.SetFlag(v, c_corner);
        }
    }
}

// The group id stays null until CreatePolygonGroup sets it, so it also marks which input polygons
// are still free.
bool Simplification::IsUngroupedInput(ElementId feature) const {
    return m_isInput[feature] && m_cache.Features().IsAttributeNull(feature, m_groupId);
}

void Simplification::BuildGroups() {
    m_groups.RemoveAll();
    for (const ElementId feature : m_cache.FeaturesOf(0)) {
        if (IsUngroupedInput(feature))
            GroupPolygonsInHoles(feature, {feature});
    }
    // Only the minimum area asks for a group's area, so only it needs neighbours that share no segment.
    m_alongSides.clear();
    if (m_settings.minimumArea > 0)
        FindNeighboursAlongSides();
    for (const ElementId feature : m_cache.FeaturesOf(0)) {
        if (!IsUngroupedInput(feature))
            continue;
        // One group is completed before the next begins, and its members then have an id, so the
        // loop passes over them when it reaches them.
        std::set<ElementId> group{feature};
        GrowPolygonGroup(group, {});
        CreatePolygonGroup(group);
    }
    if (m_settings.minimumArea > 0) {
        std::set<ElementId> small;
        for (const ElementId feature : m_cache.FeaturesOf(0)) {
            // All members of a group get the same area, so a group goes or stays as a whole. The
            // small ones are collected first and removed together, because RemoveFeatures has to
            // know every feature that goes before it can judge a shared vertex.
            if (GroupArea(feature) <= m_settings.minimumArea)
                small.insert(feature);
        }
        RemoveFeatures(small);
        // These areas describe the input shapes and would be out of date once vertices are
        // removed.
        m_groups.ClearAttribute(m_groupArea);
    }
}

// Flags a vertex only when all its owners go. A small square that touches a kept polygon at one
// corner keeps that vertex; BuildFeatureGeometry then sees a ring without area and leaves it out.
void Simplification::RemoveFeatures(const std::set<ElementId>& features) {
    IdList vertices, owners;
    for (const ElementId feature : features) {
        vertices.clear();
        m_cache.GetRelated(ElementKind::Feature, feature, ElementKind::Vertex, vertices);
        for (const ElementId vertex : vertices) {
            owners.clear();
            m_cache.GetRelated(ElementKind::Vertex, vertex, ElementKind::Feature, owners);
            if (std::ranges::all_of(owners, [&](ElementId owner) { return features.contains(owner); }))
                m_cache.Vertices().SetFlag(vertex, c_removed);
        }
    }
}

// Finds polygons that lie along each other without a common segment, as where one has a vertex in
// the middle of the other's side. The vertex must lie on the side, and so must the middle of a
// segment that leaves it, which rules out a mere touch at a point.
void Simplification::FindNeighboursAlongSides() {
    IdList segments, found, ends, around, owners, others;
    for (const ElementId feature : m_cache.FeaturesOf(0)) {
        segments.clear();
        m_cache.GetRelated(ElementKind::Feature, feature, ElementKind::Segment, segments);
        for (const ElementId segment : segments) {
            const auto [first, last] = m_cache.SegmentEnds(segment);
            const WKSPoint a = m_cache.Point(first), b = m_cache.Point(last);
            // Alike in the digits that a coordinate of this size keeps, whatever its unit.
            const double near = 1e-9 * (1 + std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)}));
            const auto onSide = [&](WKSPoint point) { return SquaredDistanceToSegment(a, b, point) <= near * near; };
            found.clear();
            m_cache.SelectInEnvelope(ElementKind::Vertex, m_cache.GetEnvelope(ElementKind::Segment, segment), found);
            owners.clear();
            m_cache.GetRelated(ElementKind::Segment, segment, ElementKind::Feature, owners);
            for (const ElementId vertex : found) {
                if (vertex == first || vertex == last || !onSide(m_cache.Point(vertex)))
                    continue;
                around.clear();
                m_cache.GetRelated(ElementKind::Vertex, vertex, ElementKind::Segment, around);
                for (const ElementId other : around) {
                    const auto [from, to] = m_cache.SegmentEnds(other);
                    const WKSPoint middle = (m_cache.Point(from) + m_cache.Point(to)) * 0.5;
                    // On the side (0,0)-(10,0), a segment (4,0)-(6,0) passes with its middle
                    // (5,0), while (4,0)-(4,5) fails. One that goes on to (20,0) fails here too,
                    // but is found when its own side is examined: there (10,0) lies on it, and the
                    // middle (5,0) does as well.
                    if (!onSide(middle))
                        continue;
                    others.clear();
                    m_cache.GetRelated(ElementKind::Segment, other, ElementKind::Feature, others);
                    for (const ElementId one : owners) {
                        for (const ElementId two : others) {
                            // Entered in both directions, so a group can grow across the contact
                            // from either polygon.
                            if (one != two && m_isInput[one] && m_isInput[two]) {
                                m_alongSides[one].insert(two);
                                m_alongSides[two].insert(one);
                            }
                        }
                    }
                }
            }
        }
    }
}

void Simplification::GroupPolygonsInHoles(ElementId feature, const std::set<ElementId>& visited) {
    // As the grouping is asked for, a feature is always in the visited set it comes with, so islands are grouped by
    // their connections alone, apart from the polygon round them.
    if (visited.contains(feature))
        return;
}

void Simplification::CollectUngroupedNeighbours(std::span<const ElementId> segments, const std::set<ElementId>& visited,
                                                std::set<ElementId>& result) const {
    IdList owners;
    for (const ElementId segment : segments) {
        owners.clear();
        // Two polygons that share a segment have it once in the cache, with both as owners, so its
        // owners are the neighbours across it.
        m_cache.GetRelated(ElementKind::Segment, segment, ElementKind::Feature, owners);
        for (const ElementId owner : owners) {
            if (!visited.contains(owner) && IsUngroupedInput(owner))
                result.insert(owner);
        }
    }
}

// Spreads outwards in rounds from the starting group: with A beside B and B beside C, {A} becomes
// {A, B}, then {A, B, C}. Each round looks only from the features that the last one found, and
// `seen` keeps any from coming back, so the loop ends.
void Simplification::GrowPolygonGroup(std::set<ElementId>& group, const std::set<ElementId>& visited) const {
    std::set<ElementId> frontier = group;
    IdList segments;
    while (!frontier.empty()) {
        std::set<ElementId> seen = visited;
        seen.insert(group.begin(), group.end());
        std::set<ElementId> found;
        for (const ElementId member : frontier) {
            segments.clear();
            m_cache.GetRelated(ElementKind::Feature, member, ElementKind::Segment, segments);
            CollectUngroupedNeighbours(segments, seen, found);
            if (const auto along = m_alongSides.find(member); along != m_alongSides.end()) {
                for (const ElementId neighbour : along->second) {
                    if (!seen.contains(neighbour) && IsUngroupedInput(neighbour))
                        found.insert(neighbour);
                }
            }
        }
        group.insert(found.begin(), found.end());
        frontier = std::move(found);
    }
}

void Simplification::CreatePolygonGroup(const std::set<ElementId>& group) {
    IdList members;
    for (const ElementId member : group) {
        if (IsUngroupedInput(member))
            members.push_back(member);
    }
    if (members.empty())
        return;
    const ElementId id = m_groups.AddElement();
    for (const ElementId member : members)
        m_cache.Features().SetLong(member, m_groupId, id);
    // A polygon alone gets an id but no member list. BuildFeatureGeometry takes the missing list
    // as the sign that the polygon has no neighbours and that its outer ring must meet the minimum
    // area by itself.
    if (group.size() > 1)
        m_groups.SetRelation(id, m_groupMembers, std::move(members));
}

double Simplification::GroupArea(ElementId feature) {
    const auto group = m_cache.Features().GetLong(feature, m_groupId);
    if (!group)
        return std::abs(BuildFeatureGeometry(feature, 0).Area());
    const auto id = static_cast<ElementId>(*group);
    if (const auto cached = m_groups.GetDouble(id, m_groupArea))
        return *cached;
    // BuildFeatureGeometry leaves out rings below the minimum area, which would distort the sum,
    // so the minimum is set to 0 while the members are measured. As this changes the shared
    // settings, no other thread may read them meanwhile.
    const double minimum = std::exchange(m_settings.minimumArea, 0.0);
    std::span<const ElementId> members = m_groups.GetRelation(id, m_groupMembers);
    const ElementId alone[] = {feature};
    // A missing member list means a group of one, the feature itself.
    if (members.empty())
        members = alone;
    double area = 0;
    // With a minimum of 50, neighbours of 30 and 40 add up to 70 and both stay, though either
    // would be too small alone.
    for (const ElementId member : members)
        area += BuildFeatureGeometry(member, 0).Area();
    m_settings.minimumArea = minimum;
    m_groups.SetDouble(id, m_groupArea, area);
    return area;
}

void Simplification::RemoveSmallHoles(ElementId feature) {
    IdList ids;
    // Starts at part 1: the first ring of a feature is never taken for a hole.
    for (size_t part = 1; part < m_cache.PartCount(feature); ++part) {
        ids.clear();
        m_cache.GetPartIds(feature, part, ElementKind::Vertex, ids);
        const auto kept = std::find_if(ids.begin(), ids.end(),
                                       [&](ElementId v) { return !m_cache.Vertices().GetFlag(v, c_removed); });
        if (kept == ids.end())
            continue;
        std::vector<WKSPoint> points{m_cache.Point(*kept)};
        for (size_t i = 1; i < ids.size(); ++i)
            points.push_back(m_cache.Point(ids[i]));
        const double sum = RingSum(points);
        // A positive sum means a clockwise ring, which is left as it is whatever its size.
        if (sum <= 0 && std::abs(sum) <= m_settings.minimumArea)
            m_cache.Vertices().SetFlagForList(ids, c_removed);
    }
}

IdList Simplification::LineVertexIds(ElementId line) const {
    IdList ids;
    // The stored list can still name vertices that went since it was written, through an edit or
    // with a small group, so it is filtered on each reading.
    for (const ElementId vertex : m_lines.GetRelation(line, m_lineVertices)) {
        if (!m_cache.Vertices().GetFlag(vertex, c_removed))
            ids.push_back(vertex);
    }
    return ids;
}

std::vector<WKSPoint> Simplification::Points(std::span<const ElementId> ids) const {
    std::vector<WKSPoint> points;
    points.reserve(ids.size());
    for (const ElementId id : ids)
        points.push_back(m_cache.Point(id));
    return points;
}

ElementId Simplification::CreateLine(IdList ids, std::map<std::pair<ElementId, ElementId>, IdList>* registry) {
    const ElementId line = m_lines.AddElement();
    // The larger id comes first in the key, so lines between 3 and 8 share the key (8, 3)
    // whichever way they were traced. This has to precede the move of `ids` below.
    if (registry)
        (*registry)[std::minmax(ids.front(), ids.back(), std::greater<>())].push_back(line);
    m_lines.SetRelation(line, m_lineVertices, std::move(ids));
    return line;
}

// Follows the line from a node through vertices with exactly two neighbours and adds each to the
// chain, up to and including the one where it stops. A ring comes to an end too, since its start
// is a node.
void Simplification::TraceChain(ElementId start, ElementId next, IdList& chain, const std::function<void()>& poll) {
    const ElementClass& vertices = m_cache.Vertices();
    const auto attributes = [&](ElementId v) { return m_cache.GetAttributes(ElementKind::Vertex, v); };
    const auto isLineEnd = [&](ElementId v) {
        return (attributes(v) & cache_bits::c_lineEnd) && !vertices.GetFlag(v, vertex_flags::c_node);
    };
    chain.push_back(start);
    chain.push_back(next);
    IdList neighbours;
    m_cache.GetRelated(ElementKind::Vertex, next, ElementKind::Vertex, neighbours);
    if (neighbours.size() != 2 || isLineEnd(next))
        return;
    ElementId previous = start, current = next;
    for (int steps = 1; neighbours.size() == 2; ++steps) {
        // A node ends the run even where it has two neighbours: there the owners change, and the vertex must stay
        // for each of them to be whole.
        if (isLineEnd(current) || (attributes(current) & cache_bits::c_held) ||
            vertices.GetFlag(current, vertex_flags::c_fixed | vertex_flags::c_node))
            return;
        // Only vertices passed through are marked, not the one where the chain ends. Other chains
        // can therefore end there, while this one is not traced a second time from its far end.
        m_cache.Vertices().SetFlag(current, c_traced);
        // Of the two neighbours, the one that the walk did not come from.
        const ElementId following = neighbours[0] != previous ? neighbours[0] : neighbours[1];
        previous = current;
        current = following;
        neighbours.clear();
        m_cache.GetRelated(ElementKind::Vertex, current, ElementKind::Vertex, neighbours);
        chain.push_back(current);
        if (steps % 50 == 0)
            poll();
    }
}

// Fills m_lines with the pieces to simplify and returns their number. It traces from every usable
// node first, then takes parts that were never touched as whole lines, and last splits lines that
// share both ends. The middle step relies on the traced flags left by the first.
size_t Simplification::BuildNodeToNodeLines(const std::function<void()>& poll) {
    m_lines.RemoveAll();
    ElementClass& vertices = m_cache.Vertices();
    std::map<std::pair<ElementId, ElementId>, IdList> registry;
    const auto attributes = [&](ElementId v) { return m_cache.GetAttributes(ElementKind::Vertex, v); };
    IdList neighbours, chain;
    for (ElementId node = 0; node < static_cast<ElementId>(m_cache.Count(ElementKind::Vertex)); ++node) {
        if (node % 100 == 0)
            poll();
        if (!m_cache.IsLive(ElementKind::Vertex, node) || vertices.GetFlag(node, c_traced) ||
            !vertices.GetFlag(node, vertex_flags::c_node) || (attributes(node) & cache_bits::c_outside) ||
            !vertices.GetFlag(node, c_input))
            continue;
        neighbours.clear();
        m_cache.GetRelated(ElementKind::Vertex, node, ElementKind::Vertex, neighbours);
        if ((attributes(node) & cache_bits::c_held) && neighbours.size() == 2) {
            const bool firstOut = attributes(neighbours[0]) & cache_bits::c_outside;
            const bool secondOut = attributes(neighbours[1]) & cache_bits::c_outside;
            // Where the line leaves the partition at a held node, only the neighbour on the inner
            // side is followed. If both or neither are outside, the list stays as it is.
            if (firstOut != secondOut)
                neighbours = {firstOut ? neighbours[1] : neighbours[0]};
        }
        if (neighbours.size() == 1) {
            const ElementId next = neighbours[0];
            if ((attributes(next) & cache_bits::c_outside) || vertices.GetFlag(next, c_traced))
                continue;
            chain.clear();
            TraceChain(node, next, chain, poll);
            if (chain.size() >= 2)
                CreateLine(chain, &registry);
        } else if (neighbours.size() >= 2) {
            // Also where a node has two neighbours: runs end at every node, so one must start there too.
            for (const ElementId next : neighbours) {
                // In a ring 1-2-3-4 with its node at 1, the trace through 2 comes back as 1, 2, 3,
                // 4, 1 and marks 4, so the second neighbour is skipped here and the ring is not
                // entered twice.
                if (vertices.GetFlag(next, c_traced) || (attributes(next) & cache_bits::c_outside))
                    continue;
                chain.clear();
                TraceChain(node, next, chain, poll);
                if (chain.size() >= 2)
                    CreateLine(chain, &registry);
            }
            vertices.SetFlag(node, c_traced);
        }
    }
    // Parts that no run touched, such as rings of their own, are lines whole.
    IdList part;
    for (const ElementId feature : m_cache.FeaturesOf(0)) {
        poll();
        for (size_t p = 0; p < m_cache.PartCount(feature); ++p) {
            part.clear();
            m_cache.GetPartIds(feature, p, ElementKind::Vertex, part);
            if (part.empty() || (m_cache.GetAttributes(ElementKind::Feature, feature) & cache_bits::c_outside))
                continue;
            if (std::none_of(part.begin(), part.end(), [&](ElementId v) { return vertices.GetFlag(v, c_traced); }))
                CreateLine(part, &registry);
        }
    }
    // Two lines between the same two ends could be folded onto each other: each is cut where it is farthest from
    // its chord. Two polygons whose boundaries part between two shared vertices, round a sliver where they overlap
    // a little, have two such lines: folded onto one chord, the second could not follow the first, and would keep
    // a piece that reaches into the other polygon.
    for (const auto& [ends, lines] : registry) {
        // A line that starts and ends at the same vertex has no chord to be folded onto.
        if (lines.size() < 2 || ends.first == ends.second)
            continue;
        for (const ElementId line : lines) {
            const IdList ids = LineVertexIds(line);
            if (ids.size() < 3)
                continue;
            const std::vector<WKSPoint> points = Points(ids);
            const size_t k = FarthestFromChord(points, 0, ids.size() - 1, 0, ids.size() - 1).index;
            if (k == 0 || k + 1 >= ids.size())
                continue;
            // Vertex k ends the first half and starts the second: five vertices cut at 2 become 0
            // to 2 and 2 to 4. The halves are not registered, as the registry is being read in
            // this loop.
            m_lines.SetRelation(line, m_lineVertices, IdList(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(k) + 1));
            CreateLine(IdList(ids.begin() + static_cast<ptrdiff_t>(k), ids.end()), nullptr);
        }
    }
    return m_lines.Size();
}

// Tells whether the vertices between `first` and `last` can give way to a straight chord: the
// chord must not repeat an existing segment, and no other vertex may lie in or on the area between
// section and chord. The kernels call it for each candidate, on many threads at once.
bool Simplification::IsSectionReplaceable(std::span<const ElementId> ids, size_t first, size_t last, bool closed,
                                          SectionScratch& scratch) {
    if (last < first + 1)
        return false;
    IdList& found = scratch.found;
    found.clear();
    // A chord that would duplicate a segment, of polygons too: the cache keeps the last vertex before it, and the two
    // segments that it leaves were never tested.
    m_cache.GetRelated(ElementKind::Vertex, ids[first], ElementKind::Segment, found);
    for (const ElementId segment : found) {
        const auto ends = m_cache.SegmentEnds(segment);
        if ((ends[0] == ids[first] && ends[1] == ids[last]) || (ends[1] == ids[first] && ends[0] == ids[last]))
            return false;
    }
    found.clear();
    ElementClass& vertices = m_cache.Vertices();
    std::vector<WKSPoint>& polygon = scratch.ring;
    polygon.clear();
    WKSEnvelope envelope;
    for (size_t i = first; i <= last; ++i) {
        polygon.push_back(m_cache.Point(ids[i]));
        envelope.Include(polygon.back());
        // Marks the section's own vertices so that the search below passes over them. Threads do
        // not disturb each other here, as lines of one wave have envelopes that do not meet and so
        // share no vertices.
        vertices.SetFlag(ids[i], c_section);
    }
    const bool wrap = closed && first == 0;
    if (wrap)
        vertices.SetFlag(ids.back(), c_section);
    polygon.push_back(polygon.front());
    // A vertex of another line a rounding away from the section is on it too, as where a store wrote the boundary of
    // two features twice and the two copies differ in their last digits: the chord would leave the other copy behind.
    const double near =
        1e-11 * (std::abs(envelope.xMin) + std::abs(envelope.yMin) + envelope.Width() + envelope.Height() + 1);
    const auto isNear = [&](WKSPoint point) {
        const auto nearSegment = [&](size_t i) {
            return SquaredDistanceToSegment(polygon[i], polygon[i + 1], point) <= near * near;
        };
        // A vertex that coincides with an end of the section does not stand in the way, because
        // the ends stay where they are.
        const bool atAnEnd = Distance(point, polygon.front()) <= near || Distance(point, polygon[last - first]) <= near;
        return !atAnEnd && std::ranges::any_of(std::views::iota(size_t{0}, polygon.size() - 1), nearSegment);
    };
    m_cache.SelectInEnvelope(ElementKind::Vertex, envelope.Expanded(near), found);
    const ChordStrip strip(polygon);
    bool replaceable = true;
    for (const ElementId vertex : found) {
        if (vertices.GetFlag(vertex, c_section | c_removed))
            continue;
        // On the chord counts too: the new segment would touch it.
        const WKSPoint point = m_cache.Point(vertex);
        // The cheap test comes first and the costly ones only for what it leaves. The strip's
        // margin is larger than `near`, so it does not exclude a vertex that isNear would have
        // found.
        if (!strip.Excludes(point) && (LocateInRing(polygon, point) != Location::Outside || isNear(point))) {
            replaceable = false;
            break;
        }
    }
    // The flags must be cleared on every way out after they were set, or the next section tested
    // would overlook these vertices. The early returns above come before the marking.
    for (size_t i = first; i <= last; ++i)
        vertices.SetFlag(ids[i], c_section, false);
    if (wrap)
        vertices.SetFlag(ids.back(), c_section, false);
    return replaceable;
}

// Groups the lines so that those in one wave can be computed side by side. Lines that meet land in
// different waves, in the order of their ids, so the outcome does not depend on how the threads
// happen to run.
std::vector<IdList> Simplification::Waves() const {
    const size_t count = m_lines.Size();
    std::vector<WKSEnvelope> envelopes(count);
    ParallelFor(count, [&](size_t i) {
        const auto line = static_cast<ElementId>(i);
        // A line that is done, or has too few vertices left, keeps an empty envelope, and that is
        // what leaves it out of all waves below.
        if (m_lines.GetFlag(line, c_done))
            return;
        const IdList ids = LineVertexIds(line);
        if (ids.size() < 2)
            return;
        for (const ElementId id : ids)
            envelopes[i].Include(m_cache.Point(id));
    });
    const SpatialIndex index(envelopes);
    // The earlier lines that each line meets, found in chunks on all threads: for each line their count, then them.
    // Where lines meet many others, such as nested contours, that list grows with the square of their number, and
    // they could hardly go side by side anyway: then each line is a wave of its own.
    constexpr size_t c_chunk = 512, c_meetingsPerLine = 64;
    const size_t mostMeetings = c_meetingsPerLine * count;
    std::atomic<size_t> meetings = 0;
    std::vector<IdList> earlier((count + c_chunk - 1) / c_chunk);
    ParallelFor(earlier.size(), [&](size_t chunk) {
        IdList& list = earlier[chunk];
        for (size_t i = chunk * c_chunk; i < std::min(count, (chunk + 1) * c_chunk); ++i) {
            if (meetings.load(std::memory_order_relaxed) > mostMeetings)
                return;
            const size_t at = list.size();
            // Holds the place of the count, which is filled in after the search.
            list.push_back(0);
            if (envelopes[i].IsEmpty())
                continue;
            index.Any(envelopes[i], [&](uint32_t other) {
                if (other < i)
                    list.push_back(static_cast<ElementId>(other));
                // Ends the search once the limit is passed. Lists may then be incomplete, which
                // does no harm, because they are not read in that case.
                return meetings.load(std::memory_order_relaxed) + (list.size() - at) > mostMeetings;
            });
            list[at] = static_cast<ElementId>(list.size() - at - 1);
            meetings.fetch_add(list.size() - at - 1, std::memory_order_relaxed);
        }
    });
    std::vector<IdList> waves;
    if (meetings.load() > mostMeetings) {
        for (size_t i = 0; i < count; ++i) {
            if (!envelopes[i].IsEmpty())
                waves.push_back({static_cast<ElementId>(i)});
        }
        return waves;
    }
    std::vector<uint32_t> waveOf(count, 0);
    for (size_t chunk = 0; chunk < earlier.size(); ++chunk) {
        const IdList& list = earlier[chunk];
        size_t at = 0;
        for (size_t i = chunk * c_chunk; i < std::min(count, (chunk + 1) * c_chunk); ++i) {
            const auto met = static_cast<size_t>(list[at++]);
            uint32_t wave = 0;
            for (size_t k = 0; k < met; ++k)
                wave = std::max(wave, waveOf[static_cast<size_t>(list[at + k])] + 1);
            at += met;
            if (envelopes[i].IsEmpty())
                continue;
            waveOf[i] = wave;
            if (wave >= waves.size())
                waves.resize(wave + 1);
            waves[wave].push_back(static_cast<ElementId>(i));
        }
    }
    return waves;
}

// Works in two steps per call: all edits are computed against an unchanged cache, then applied one
// after another on this thread. Applying an edit while others are still being computed would let
// them read a cache in mid-change.
size_t Simplification::SimplifyWave(std::span<const ElementId> wave, int pass, const std::function<void()>& poll) {
    const bool bend = m_settings.algorithm == SimplifyAlgorithm::BendSimplify;
    // Bend simplification calls its kernel on a line again while the last call removed vertices.
    std::vector<size_t> active(wave.size()), removedSum(wave.size(), 0);
    std::iota(active.begin(), active.end(), size_t{0});
    std::vector<std::optional<LineEdit>> edits(wave.size());
    for (int call = 0; !active.empty(); ++call) {
        ParallelFor(active.size(), [&](size_t i) {
            SectionScratch scratch;
            edits[active[i]] = ComputeEdit(wave[active[i]], call, pass, scratch);
        });
        poll();
        size_t kept = 0;
        for (size_t i = 0; i < active.size(); ++i) {
            std::optional<LineEdit>& edit = edits[active[i]];
            const size_t removed = edit ? ApplyEdit(wave[active[i]], *edit) : 0;
            edit.reset();
            removedSum[active[i]] += removed;
            if (bend && removed > 0)
                active[kept++] = active[i];
            if (i % c_pollEvery == 0)
                poll();
        }
        active.resize(kept);
    }
    // Counts the lines that changed, not the vertices removed. RunSteps only needs to know whether
    // this is 0 for all waves.
    return static_cast<size_t>(std::count_if(removedSum.begin(), removedSum.end(), [](size_t n) { return n > 0; }));
}

std::optional<Simplification::LineEdit> Simplification::ComputeEdit(ElementId line, int callIndex, int pass,
                                                                    SectionScratch& scratch) {
    if (m_lines.GetFlag(line, c_done))
        return std::nullopt;
    LineEdit edit{LineVertexIds(line), {}};
    // A reference into `edit`, so the list that the kernel's callback uses is the same one that
    // ApplyEdit later matches with the result by position.
    const IdList& ids = edit.ids;
    if (ids.size() < 2)
        return std::nullopt;
    const std::vector<WKSPoint> points = Points(ids);
    const ElementClass& vertices = m_cache.Vertices();
    const bool closed = ids.front() == ids.back();
    // The callback refers to local variables and to this thread's scratch space, so the kernel
    // line must not outlive this call.
    const KernelLine kernel{
        points, closed,
        vertices.GetFlag(ids.front(), vertex_flags::c_fixed) && vertices.GetFlag(ids.back(), vertex_flags::c_fixed),
        [&](size_t first, size_t last) { return IsSectionReplaceable(ids, first, last, closed, scratch); }};
    switch (m_settings.algorithm) {
        case SimplifyAlgorithm::PointRemove: edit.result = PointRemoveLine(kernel, m_settings.tolerance); break;
        case SimplifyAlgorithm::BendSimplify:
            edit.result = BendSimplifyLine(kernel, m_settings.tolerance, callIndex, pass);
            break;
        case SimplifyAlgorithm::WeightedArea: {
            // A plain array, since std::vector<bool> packs its values into bits and cannot be
            // viewed as a span of bool.
            const auto corners = std::make_unique<bool[]>(ids.size());
            for (size_t i = 0; i < ids.size(); ++i)
                corners[i] = vertices.GetFlag(ids[i], c_corner);
            edit.result = WeightedAreaLine(kernel, m_settings.tolerance,
                                           std::span<const bool>(corners.get(), ids.size()), m_settings.weightedArea);
            break;
        }
    }
    return edit;
}

size_t Simplification::ApplyEdit(ElementId line, LineEdit& edit) {
    const KernelResult& result = edit.result;
    const IdList& ids = edit.ids;
    // Set even when nothing was removed: a line that its kernel calls finished is left out of all
    // later waves.
    if (result.done)
        m_lines.SetFlag(line, c_done);
    if (result.count == 0)
        return 0;
    ElementClass& vertices = m_cache.Vertices();
    const bool closed = ids.front() == ids.back();
    IdList kept;
    size_t removed = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // The vertex leaves the cache, so later tests and the crossing flags see the simplified line.
        if (result.remove[i] && m_cache.RemoveVertex(ids[i])) {
            vertices.SetFlag(ids[i], c_removed);
            ++removed;
        } else {
            kept.push_back(ids[i]);
        }
    }
    // Closes the ring again when its start went. From 1, 2, 3, 4, 1 without its first vertex, the
    // list may become 2, 3, 4, 1, 2; LineVertexIds then skips the removed 1 and returns 2, 3, 4,
    // 2.
    if (closed && kept.front() != kept.back())
        kept.push_back(kept.front());
    m_lines.SetRelation(line, m_lineVertices, std::move(kept));
    // Bend simplification reports its kernel's own count, but 0 if the cache refused every
    // removal; otherwise SimplifyWave would call the kernel on an unchanged line for ever.
    return m_settings.algorithm == SimplifyAlgorithm::BendSimplify ? (removed > 0 ? result.count : 0) : removed;
}

void Simplification::IndexLiveSegments() {
    m_liveSegments.clear();
    for (ElementId segment = 0; segment < static_cast<ElementId>(m_cache.Count(ElementKind::Segment)); ++segment) {
        // The index numbers its items by position in this list, not by segment id, so a hit has to
        // be translated through m_liveSegments.
        if (m_cache.IsLive(ElementKind::Segment, segment))
            m_liveSegments.push_back(segment);
    }
    std::vector<WKSEnvelope> envelopes(m_liveSegments.size());
    ParallelFor(envelopes.size(),
                [&](size_t i) { envelopes[i] = m_cache.GetEnvelope(ElementKind::Segment, m_liveSegments[i]); });
    m_segmentIndex = SpatialIndex(envelopes);
}

Simplification::VertexCounts Simplification::Counts() const {
    VertexCounts counts;
    const ElementClass& vertices = m_cache.Vertices();
    for (ElementId v = 0; v < static_cast<ElementId>(vertices.Size()); ++v) {
        // Vertices inserted where the input crosses the partition carry the input flag too and are
        // counted on both sides.
        if (vertices.GetFlag(v, c_input)) {
            ++counts.input;
            counts.output += !vertices.GetFlag(v, c_removed);
        }
    }
    counts.passes = m_passes;
    return counts;
}

StringArray Simplification::Report() const {
    const VertexCounts counts = Counts();
    const double ratio =
        counts.input > 0 ? std::floor(static_cast<double>(counts.output) / counts.input * 1000) * 0.1 : 0.0;
    const std::vector<TextColumn> columns{
        TextColumn(TextColumn::Alignment::Left,
                   {"Input vertex count: ", "Output vertex count: ", "Output/Input ratio: ", "Pass count: "}),
        TextColumn(TextColumn::Alignment::Right, {Format("{}", counts.input), Format("{}", counts.output),
                                                  FormatFixed(ratio) + " %", Format("{}", counts.passes)})};
    return TextColumn::GetLines(columns);
}

// Puts a feature together from its vertices that were not removed. Parts that became too small are
// left out, so the shape can come back empty. `minimumLength` matters for lines only; polygons go
// by the minimum area in the settings.
Geometry Simplification::BuildFeatureGeometry(ElementId feature, double minimumLength) const {
    Geometry shape(m_settings.polygons ? GeometryType::Polygon : GeometryType::Polyline);
    bool groupHasMembers = false;
    if (m_settings.polygons) {
        if (const auto group = m_cache.Features().GetLong(feature, m_groupId))
            groupHasMembers = !m_groups.IsAttributeNull(static_cast<ElementId>(*group), m_groupMembers);
    }
    IdList ids;
    std::vector<WKSPoint> points;
    for (size_t part = 0; part < m_cache.PartCount(feature); ++part) {
        ids.clear();
        m_cache.GetPartIds(feature, part, ElementKind::Vertex, ids);
        if (ids.empty())
            continue;
        const bool closed = ids.front() == ids.back();
        points.clear();
        // For a ring the repeated last id is left off and the first point kept is added at the end
        // instead, so the ring closes even when its original start was removed.
        for (size_t i = 0; i + (closed ? 1 : 0) < ids.size(); ++i) {
            if (!m_cache.Vertices().GetFlag(ids[i], c_removed))
                points.push_back(m_cache.Point(ids[i]));
        }
        if (closed && !points.empty())
            points.push_back(points.front());
        if (points.size() < 2)
            continue;
        if (m_settings.polygons) {
            const double area = std::abs(RingSum(points));
            if (area < std::numeric_limits<double>::epsilon())
                continue;
            // The first ring of a polygon with neighbours stays however small it is, as its group
            // was judged as a whole. With a minimum of 50, a first ring of 30 goes if the polygon
            // stands alone, and a further ring of 30 goes either way.
            if (!(groupHasMembers && part == 0) && m_settings.minimumArea > area)
                continue;
        } else {
            double length = 0;
            for (size_t i = 1; i < points.size(); ++i)
                length += Distance(points[i - 1], points[i]);
            if (minimumLength > length)
                continue;
        }
        shape.BeginPath();
        for (const WKSPoint point : points)
            shape.AddPoint(point);
    }
    return shape;
}

// Copies the partition polygon with the crossing points added as vertices, so that its boundary
// and the features cut at it have these points in common. It needs a cache with a partition, and
// the crossings that FlagInput collected.
Geometry Simplification::PartitionWithCrossings() const {
    const Geometry& partition = *m_cache.Partition();
    Geometry result(GeometryType::Polygon);
    for (size_t ring = 0; ring < partition.PathCount(); ++ring) {
        const auto points = partition.PathXY(ring);
        result.BeginPath();
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            result.AddPoint(points[i]);
            const auto found = m_crossings.find({ring, i});
            if (found == m_crossings.end())
                continue;
            std::vector<WKSPoint> along = found->second;
            // Crossings were stored feature by feature, so they are put in order from the start of
            // the edge; otherwise the boundary would run back and forth.
            std::sort(along.begin(), along.end(), [&](WKSPoint p, WKSPoint q) {
                return SquaredDistance(points[i], p) < SquaredDistance(points[i], q);
            });
            for (const WKSPoint point : along) {
                // Skips a crossing at a corner of the edge or one equal to the point just added,
                // as where two features cross at the same place, so that no segment of length 0
                // arises.
                if (point != points[i] && point != points[i + 1] && point != result.XY().back())
                    result.AddPoint(point);
            }
        }
        result.AddPoint(points.back());
    }
    return result;
}

// Tells whether any segment of this feature crosses one that it does not own. It can be asked only
// after Run, and stops at the first crossing found.
bool Simplification::CrossesOthers(ElementId feature) const {
    IdList mine, owners;
    m_cache.GetRelated(ElementKind::Feature, feature, ElementKind::Segment, mine);
    const std::set<ElementId> own(mine.begin(), mine.end());
    // A feature alone among the segments crosses none; else its own, which the search finds too, can be many more
    // than the others near it where it crosses itself by the thousand, and a cancel must not wait for them.
    if (std::ranges::all_of(m_liveSegments, [&](ElementId segment) { return own.contains(segment); }))
        return false;
    constexpr size_t c_segmentsBetweenPolls = 256;
    for (size_t done = 0; const ElementId segment : mine) {
        if (++done % c_segmentsBetweenPolls == 0)
            PollCall();
        const auto ends = m_cache.SegmentEnds(segment);
        const auto points = m_cache.SegmentPoints(segment);
        const bool crosses = m_segmentIndex.Any(m_cache.GetEnvelope(ElementKind::Segment, segment), [&](uint32_t item) {
            const ElementId candidate = m_liveSegments[item];
            if (own.contains(candidate))
                return false;
            const auto theirs = m_cache.SegmentEnds(candidate);
            // Segments that share an end vertex meet there by right, which is no crossing.
            if (theirs[0] == ends[0] || theirs[0] == ends[1] || theirs[1] == ends[0] || theirs[1] == ends[1])
                return false;
            const auto other = m_cache.SegmentPoints(candidate);
            if (!SegmentsIntersect(points[0], points[1], other[0], other[1]))
                return false;
            owners.clear();
            m_cache.GetRelated(ElementKind::Segment, candidate, ElementKind::Feature, owners);
            return std::any_of(owners.begin(), owners.end(), [&](ElementId o) { return o != feature; });
        });
        if (crosses)
            return true;
    }
    return false;
}

}  // namespace kessaline
