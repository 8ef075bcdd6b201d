/*
 * Links the ends of lines across the edge between two data sets and moves linked ends together.
 * GenerateLinks proposes links by searching from each free end to the other side and back again.
 * For the adjusting, LoadLinks indexes link lines, BuildEndNodes the ends of the adjacent lines
 * and BuildBorderIndex an optional border; FindLinkAtPoint then gives the partner of an end, and
 * AdjustEnd edits the line together with the adjacent lines that end at the partner. LoadLinks has
 * to run before FindLinkAtPoint can find anything, while the adjacent nodes and the border each
 * change where AdjustEnd puts the ends.
 */
#include "engines/conflation/edgematch.h"

#include "engines/conflation/messages.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

WKSPoint Middle(WKSPoint a, WKSPoint b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

WKSEnvelope BoxOf(WKSPoint point) {
    return {point.x, point.y, point.x, point.y};
}

/// Of a line, as shape classification finds it.
bool ClassifiesAsStraight(std::span<const WKSPoint> vertices, double searchDistance) {
    // A line that cannot be classified counts as not straight.
    FeatureRecord record({vertices.begin(), vertices.end()});
    return ClassifyFeatureShape(record, false, searchDistance) && record.shapeClass == c_straight;
}

/// The shape with `point` added before the first vertex of its path `moving` or after its last, taking the height
/// and measure of the vertex that it joins.
Geometry WithVertexAdded(const Geometry& shape, size_t moving, bool atStart, WKSPoint point) {
    // The shape is built anew path by path, with its arcs kept; the added piece itself is
    // straight. The path `moving` must have at least one vertex, as the new one copies from its
    // first or last.
    Geometry result = shape.EmptyLike(shape.Type());
    const auto added = [&](size_t joined) {
        Vertex vertex = shape.VertexAt(joined);
        vertex.x = point.x;
        vertex.y = point.y;
        return vertex;
    };
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        result.BeginPath();
        if (atStart && path == moving)
            result.AddVertex(added(range.begin));
        for (size_t i = range.begin; i < range.end; ++i) {
            // The arc that arrives at vertex i is stored under i - 1. The first vertex of a path
            // has none, so a point added before it is joined by a straight segment.
            const Curve* arc = i > range.begin ? shape.CurveAt(i - 1) : nullptr;
            if (arc)
                result.AddArc(arc->through, shape.VertexAt(i));
            else
                result.AddVertex(shape.VertexAt(i));
        }
        if (!atStart && path == moving)
            result.AddVertex(added(range.end - 1));
    }
    return result;
}

/// The shape with its path `moving` moved as one link from `from` to `to` stretches it, `fixed` holding its place,
/// over the box of the link and the path grown by half; its other paths stay.
Geometry Adjusted(const Geometry& shape, size_t moving, WKSPoint from, WKSPoint to, WKSPoint fixed) {
    const PathRange range = shape.Path(moving);
    WKSEnvelope region;
    for (const WKSPoint& point : shape.PathXY(moving))
        region.Include(point);
    region.Include(from);
    region.Include(to);
    // A quarter on each side makes half in all: a box 8 wide grows by 2 to the left and 2 to the
    // right, to 12.
    const double growX = region.Width() / 4, growY = region.Height() / 4;
    region = {region.xMin - growX, region.yMin - growY, region.xMax + growX, region.yMax + growY};
    const Ref<PiecewiseTransform> transform = MakeRef<PiecewiseTransform>();
    // One link and one fixed point define the transform: `from` goes to `to`, `fixed` stays, and
    // the vertices between are moved by what the transform gives for their place.
    transform->Define(true, {&from, 1}, {&to, 1}, {&fixed, 1}, region);
    Geometry moved = shape;
    const std::span<WKSPoint> points = moved.XY();
    for (size_t i = range.begin; i < range.end; ++i)
        points[i] = transform->Move(points[i]);
    // The points that arcs pass through are stored apart from the vertices and must be moved by
    // the same transform, or the arcs would bulge as before between ends that have moved. Arcs of
    // other paths are left alone.
    for (Curve& arc : moved.Curves()) {
        if (arc.start >= range.begin && arc.start < range.end)
            arc.through = transform->Move(arc.through);
    }
    return moved;
}

// Reading the vertex first keeps its height and measure; only its place changes.
void MoveVertex(Geometry& shape, size_t index, WKSPoint point) {
    Vertex vertex = shape.VertexAt(index);
    vertex.x = point.x;
    vertex.y = point.y;
    shape.SetVertex(index, vertex);
}

bool IsLine(const Geometry& shape) {
    return shape.Type() == GeometryType::Polyline && shape.VertexCount() > 0;
}

}  // namespace

// Case does not matter, and a keyword that is neither of the two, an empty one included, means
// moving the endpoint.
EdgematchMethod EdgematchMethodOf(StringView keyword) {
    if (EqualsNoCase(keyword, "ADJUST_VERTICES"))
        return EdgematchMethod::AdjustVertices;
    if (EqualsNoCase(keyword, "ADD_SEGMENT"))
        return EdgematchMethod::AddSegment;
    return EdgematchMethod::MoveEndpoint;
}

// Looks for the partner of one end and confirms it by searching back from there. `match` may be
// filled in even if the result is false, so callers have to go by the result.
bool LinkGraph::LinkEnd(Execution& run, FeatureNetwork& sourceGraph, FeatureNetwork& adjacentGraph,
                        const FieldPairs& pairs, const FieldPairs& reversePairs, ObjectId id,
                        std::span<const WKSPoint> vertices, WKSPoint end, EndMatch& match) {
    run.Tick();
    // Only an end that belongs to a single line is free to be matched; where lines of the source
    // already meet, there is no gap to close.
    if (sourceGraph.FindEdgeNodesAt(end, m_xyTolerance).size() != 1)
        return false;
    // The neighbouring vertex shows in which direction the line arrives at its end, and the search
    // takes that into account.
    const std::optional<WKSPoint> direction = NextVertexFrom(vertices, end);
    if (!direction)
        return false;
    const std::optional<EndMatch> forward =
        adjacentGraph.FindEdgematchTarget(sourceGraph.Attributes(id), pairs, end, *direction);
    if (!forward || forward->oid < 0)
        return false;
    match = *forward;
    const std::optional<WKSPoint> back = NextVertexFrom(adjacentGraph.GetMemberPoints(match.oid), match.point);
    if (!back)
        return false;
    // The search back uses the field pairs the other way round, as the attributes now come from
    // the adjacent side. If it finds nothing at all, the match is dropped.
    const std::optional<EndMatch> reverse =
        sourceGraph.FindEdgematchTarget(adjacentGraph.Attributes(match.oid), reversePairs, match.point, *back);
    if (!reverse || reverse->oid < 0)
        return false;
    // If the search back prefers another line, the link is kept but with the lower of the two
    // values: 90 forward and 60 back to another line gives 60, whereas back to the same line it
    // stays 90.
    if (reverse->oid != id && reverse->confidence < match.confidence)
        match.confidence = reverse->confidence;
    return match.confidence != 0;
}

void LinkGraph::GenerateLinks(Execution& run, const FeatureSource& adjacent, const FeatureSource& source,
                              const SpatialReference& reference, const FieldPairs& pairs, double searchDistance,
                              bool sameInput) {
    m_links.clear();
    m_xyTolerance = reference.XYTolerance();
    FeatureNetwork sourceGraph, adjacentGraph;
    // A distance of 0 or less leaves the networks with the search distance that they start with.
    if (searchDistance > 0)
        sourceGraph.searchDistance = adjacentGraph.searchDistance = searchDistance;
    // With one side empty both networks are still loaded, with `proceed` false, but no links are
    // made.
    const bool proceed = source.Count() > 0 && adjacent.Count() > 0;
    std::vector<int> sourceFields, adjacentFields;
    FieldPairs reversePairs;
    for (const auto& [from, to] : pairs) {
        sourceFields.push_back(from);
        adjacentFields.push_back(to);
        reversePairs[to] = from;
    }
    sourceGraph.LoadEdgematchSide(run, FeatureNetwork::c_source, source, reference, sourceFields, proceed);
    adjacentGraph.LoadEdgematchSide(run, FeatureNetwork::c_target, adjacent, reference, adjacentFields, proceed);
    if (!proceed)
        return;

    run.Inform(msg::MatchingStructures());
    Progressor progress = run.Progress(msg::MatchingStructures().text, static_cast<int64_t>(sourceGraph.MemberCount()));
    std::map<ObjectId, int> matchedEnds;
    // Matches name members of the networks, while links carry the ids of features, hence the
    // translation. The end that was reached is noted under the member's id for the check of
    // `sameInput` below.
    const auto link = [&](ObjectId id, WKSPoint end, const EndMatch& match) {
        if (match.oid < 0)
            return;
        m_links.push_back(
            {sourceGraph.FeatureOf(id), adjacentGraph.FeatureOf(match.oid), end, match.point, match.confidence});
        matchedEnds[match.oid] = match.end;
    };
    // Feature by feature, each in the order of its parts.
    std::vector<std::pair<ObjectId, std::span<const WKSPoint>>> members = sourceGraph.Members();
    // The sort is stable, so the parts of one feature stay in the order in which the network lists
    // them.
    std::ranges::stable_sort(members, {}, [&](const auto& member) { return sourceGraph.FeatureOf(member.first); });
    for (const auto& [id, vertices] : members) {
        progress.Step();
        bool skipStart = false, skipEnd = false;
        // When both sides are the same input, a member can already have been reached from the
        // other line. That end is skipped, or the same gap would be linked a second time in the
        // opposite direction.
        if (const auto matched = matchedEnds.find(id); sameInput && matched != matchedEnds.end())
            (matched->second == 1 ? skipStart : skipEnd) = true;
        EndMatch start, end;
        const bool atStart = !skipStart && LinkEnd(run, sourceGraph, adjacentGraph, pairs, reversePairs, id, vertices,
                                                   vertices.front(), start);
        const bool atEnd = !skipEnd && LinkEnd(run, sourceGraph, adjacentGraph, pairs, reversePairs, id, vertices,
                                               vertices.back(), end);
        // Both ends of a line reach the same adjacent line: only the shorter link is made, and at
        // equal distances the one from the last vertex.
        if (atStart && atEnd && start.oid == end.oid) {
            if (end.distance > start.distance)
                link(id, vertices.front(), start);
            else
                link(id, vertices.back(), end);
            continue;
        }
        // Here the two ends reach different lines at one and the same point. A straight line
        // cannot have both its ends brought there without collapsing, so it gets no link at all; a
        // bent one gets both.
        if (atStart && atEnd && start.point == end.point && ClassifiesAsStraight(vertices, sourceGraph.searchDistance))
            continue;
        if (atStart)
            link(id, vertices.front(), start);
        if (atEnd)
            link(id, vertices.back(), end);
    }
}

void LinkGraph::LoadLinks(Execution& run, const FeatureSource& links, const SpatialReference& reference,
                          std::optional<int> sourceField, std::optional<int> targetField) {
    m_xyTolerance = reference.XYTolerance();
    // Ids are read from the fields only if both are given; otherwise the link line's own id stands
    // for source and target alike.
    const bool byFields = sourceField && targetField;
    std::vector<EdgeLink> parts;
    WKSEnvelope extent;
    const std::vector<int> fields = byFields ? std::vector{*sourceField, *targetField} : std::vector<int>{};
    for (const Feature& line : run.Read(links.Only(fields, true).Usable(), reference)) {
        if (!IsLine(line.shape))
            continue;
        // A value that is empty or not an integer becomes -1.
        const auto idOf = [&](int field) { return line[field].ToInteger().value_or(-1); };
        const ObjectId source = byFields ? idOf(*sourceField) : line.oid;
        const ObjectId target = byFields ? idOf(*targetField) : line.oid;
        for (size_t path = 0; path < line.shape.PathCount(); ++path) {
            const std::span<const WKSPoint> points = line.shape.PathXY(path);
            if (points.empty())
                continue;
            // Each path makes a link of its own, from its first point to its last; vertices
            // between them only widen the extent.
            parts.push_back({source, target, points.front(), points.back()});
            for (const WKSPoint& point : points)
                extent.Include(point);
        }
    }
    m_linkIndex.Clear();
    m_linkIndex.Init(extent.Expanded(m_xyTolerance));
    for (const EdgeLink& part : parts) {
        // The box spans both ends, so that a link can be found from its source side as well as
        // from its target side.
        WKSEnvelope box = BoxOf(part.from);
        box.Include(part.to);
        m_linkIndex.Add(part, box.Expanded(m_xyTolerance));
    }
}

// Keeps the adjacent lines and gathers their ends into nodes, so that AdjustEnd can move all lines
// that meet at a partner point.
void LinkGraph::BuildEndNodes(Execution& run, const FeatureSource& adjacent, const SpatialReference& reference) {
    // A tolerance already set by LoadLinks or GenerateLinks is kept.
    if (m_xyTolerance == 0)
        m_xyTolerance = reference.XYTolerance();
    m_adjacentLines.clear();
    WKSEnvelope extent;
    // The lines are read in full before any node is added, because the index needs the extent of
    // all the ends when it is set up.
    for (const Feature& line : run.Read(adjacent.OnlyShapes().Usable(), reference)) {
        if (!IsLine(line.shape))
            continue;
        for (size_t path = 0; path < line.shape.PathCount(); ++path) {
            if (const std::span<const WKSPoint> points = line.shape.PathXY(path); !points.empty()) {
                extent.Include(points.front());
                extent.Include(points.back());
            }
        }
        m_adjacentLines.emplace(line.oid, line.shape);
    }
    m_nodeIndex.Clear();
    m_nodeIndex.Init(extent.Expanded(m_xyTolerance));
    for (const auto& [oid, shape] : m_adjacentLines) {
        run.Tick();
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            const std::span<const WKSPoint> points = shape.PathXY(path);
            if (points.empty())
                continue;
            for (const bool atStart : {true, false}) {
                const WKSPoint end = atStart ? points.front() : points.back();
                const LineEnd lineEnd{oid, path, atStart};
                // An end that falls on an existing node joins it, and the node keeps the point of
                // the end that opened it. A closed path puts both its ends into the same node.
                const std::vector<GraphNode*> found = m_nodeIndex.Query(Around(end));
                if (found.empty())
                    m_nodeIndex.Add({end, {lineEnd}}, Around(end));
                else
                    found.front()->ends.push_back(lineEnd);
            }
        }
    }
}

void LinkGraph::BuildBorderIndex(Execution& run, const FeatureSource& border, const SpatialReference& reference) {
    m_borderIndex = KNN_index_planar();
    for (const Feature& feature : run.Read(border.OnlyShapes().Usable(), reference)) {
        if (feature.shape.IsEmpty())
            continue;
        if (feature.shape.Type() != GeometryType::Polygon) {
            m_borderIndex->add_feature(feature.oid, 0, feature.shape);
            continue;
        }
        // A polygon is entered as its rings. As an area, it would hold any point inside it at no
        // distance, and the nearest point would then not lie on the border.
        Geometry boundary = feature.shape.EmptyLike(GeometryType::Polyline);
        for (size_t ring = 0; ring < feature.shape.PathCount(); ++ring)
            boundary.AddPath(feature.shape, ring);
        m_borderIndex->add_feature(feature.oid, 0, std::move(boundary));
    }
    // The index can be searched only once adding is finished.
    m_borderIndex->finish_adding_features(run.Poller());
}

// Without a border, or if the search finds nothing, there is no point and AdjustEnd keeps the
// target that it had.
std::optional<WKSPoint> LinkGraph::NearestBorderPoint(WKSPoint point) const {
    if (!m_borderIndex)
        return std::nullopt;
    const std::vector<Neighbor> found = m_borderIndex->search_neighbourhood(Geometry::Point(point), {});
    if (found.empty() || found.front().id < 0)
        return std::nullopt;
    return found.front().to;
}

// Answers with the opposite side of the first link found that names the line: from the source side
// its `to` point and target id, from the target side its `from` point and source id. A link whose
// two ids are equal answers as from its source side.
std::optional<LinkGraph::Partner> LinkGraph::FindLinkAtPoint(ObjectId line, WKSPoint point) {
    if (!m_linkIndex.IsInitialised())
        return std::nullopt;
    for (const EdgeLink* link : m_linkIndex.Query(Around(point))) {
        if (link->source == line)
            return Partner{link->to, link->target};
        if (link->target == line)
            return Partner{link->from, link->source};
    }
    return std::nullopt;
}

bool LinkGraph::AdjustEnd(Geometry& line, size_t path, bool atStart, WKSPoint partner, EdgematchMethod method) {
    if (!IsLine(line) || path >= line.PathCount() || line.Path(path).Size() == 0)
        return false;
    const WKSPoint end = atStart ? line.PathXY(path).front() : line.PathXY(path).back();
    // Where the ends go depends on what was built. For an end at (0, 0) and a partner at (4, 0),
    // it is the partner itself without adjacent nodes, the middle (2, 0) with them, and with a
    // border the point of the border nearest to (2, 0).
    WKSPoint target = partner;
    std::vector<LineEnd> adjacentEnds;
    if (m_nodeIndex.IsInitialised()) {
        // An adjacent line that ends where this end lies already meets it, as after a run with the same links.
        for (const GraphNode* node : m_nodeIndex.Query(Around(end))) {
            if (node->point == end)
                return true;
        }
        target = Middle(end, partner);
        if (const std::vector<GraphNode*> nodes = m_nodeIndex.Query(Around(partner)); !nodes.empty())
            adjacentEnds = nodes.front()->ends;
    }
    if (const std::optional<WKSPoint> onBorder = NearestBorderPoint(Middle(end, partner)))
        target = *onBorder;

    // The changes of this end, kept only when all of them can be made.
    std::map<ObjectId, Geometry> staged;
    // Looks at the staged shapes first, so that an adjacent line with both its ends at the partner
    // gets its second edit on top of the first instead of losing it.
    const auto current = [&](ObjectId oid) -> const Geometry* {
        if (const auto found = staged.find(oid); found != staged.end())
            return &found->second;
        const auto found = m_adjacentLines.find(oid);
        return found == m_adjacentLines.end() ? nullptr : &found->second;
    };
    const auto edit = [&](const Geometry& shape, size_t moving, bool startMoves) -> Geometry {
        const PathRange range = shape.Path(moving);
        const size_t index = startMoves ? range.begin : range.end - 1;
        // An end that lies where it is to go already, as after a run with the same links, stays as it is.
        if (shape.XY()[index] == target)
            return shape;
        switch (method) {
            case EdgematchMethod::AdjustVertices:
                // The opposite end of the path is the fixed point, so that only this end is drawn
                // to the target.
                return Adjusted(shape, moving, shape.XY()[index], target,
                                shape.XY()[startMoves ? range.end - 1 : range.begin]);
            case EdgematchMethod::AddSegment: return WithVertexAdded(shape, moving, startMoves, target);
            case EdgematchMethod::MoveEndpoint: break;
        }
        Geometry moved = shape;
        MoveVertex(moved, index, target);
        return moved;
    };
    // `line` is assigned only after every adjacent shape has been edited. An error from any edit
    // therefore leaves the line and the adjacent lines as they were, and the result is false.
    try {
        Geometry edited = edit(line, path, atStart);
        for (const LineEnd& adjacentEnd : adjacentEnds) {
            const Geometry* shape = current(adjacentEnd.oid);
            if (!shape || !IsLine(*shape) || adjacentEnd.path >= shape->PathCount() ||
                shape->Path(adjacentEnd.path).Size() == 0)
                continue;
            staged[adjacentEnd.oid] = edit(*shape, adjacentEnd.path, adjacentEnd.atStart);
        }
        line = std::move(edited);
    } catch (const Error&) {
        return false;
    }
    for (auto& [oid, shape] : staged) {
        // The stored shape is updated too, so that a later call which moves another end of the
        // same line builds on this change. The copy has to come before the move in the next step.
        m_adjacentLines[oid] = shape;
        m_changedAdjacent[oid] = std::move(shape);
    }
    return true;
}

}  // namespace kessaline::conflation
