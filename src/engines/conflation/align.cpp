/*
 * Moves stretches of input lines onto a target line, one target per call of AlignTo. AlignTo
 * buffers the target, gathers the lines that meet the buffer, records where their ends lie, and
 * gives each line its turn in AlignLine. There each part inside the buffer is mapped to a range of
 * vertices, measured against the target, checked for crossings and for lines in its way, and
 * replaced by a piece of the target; ends that were joined to it then follow. The current shapes
 * carry over from one target to the next, while the nodes and the processed and reprocess marks
 * start afresh with each target.
 */
#include "engines/conflation/align.h"

#include <numbers>

#include "host/geometry/buffer/buffer.h"
#include "host/geometry/densify.h"
#include "host/geometry/paths.h"
#include "host/geometry/proximity/distance.h"
#include "host/geometry/set_operators.h"

namespace kessaline::conflation {
namespace {

/// The segment of a line that a hit lies on, counted over all its vertices, with the path that holds it. A hit at a
/// vertex lies on the segment that leaves it, or with `earlier` on the one that arrives there.
struct SegmentHit {
    size_t path = 0;
    size_t segment = 0;
};

// Finds the path and segment of a hit within `radius`. For a path of vertices 0 to 3 and a hit
// exactly on vertex 2, the result is segment 2, or segment 1 with `earlier`. A hit on vertex 3,
// which no segment leaves, gives segment 2 either way.
std::optional<SegmentHit> HitSegment(const Geometry& line, WKSPoint point, double radius, bool earlier) {
    const std::optional<Hit> hit = HitTest(line, point, radius);
    if (!hit)
        return std::nullopt;
    const size_t vertex = hit->position.vertex;
    size_t path = 0;
    // Vertices are counted over all paths, so the path is the first whose end lies beyond the
    // vertex; the walk stops at the last path at the latest.
    while (path + 1 < line.PathCount() && line.Path(path).end <= vertex)
        ++path;
    const PathRange range = line.Path(path);
    size_t segment = vertex;
    if (earlier && hit->position.share == 0 && vertex > range.begin)
        segment = vertex - 1;
    // The last vertex of a path would name a segment that runs past its end, so it falls back to
    // the last real one; a path of a single vertex gives that vertex.
    if (segment + 1 >= range.end)
        segment = range.Size() >= 2 ? range.end - 2 : range.begin;
    return SegmentHit{path, segment};
}

// Turns the gaps at the two ends of an overlap into an angle over its length. With gaps 3 and 1
// over a length of 10 the difference 2 gives about 11.3 degrees; with `notBothRight` the gaps add
// up to 4, which gives about 21.8. Callers rule out a length of 0 first.
double DeviationDegrees(const LineOverlap& overlap, double length) {
    const double d =
        overlap.notBothRight ? overlap.startGap + overlap.endGap : std::abs(overlap.startGap - overlap.endGap);
    return std::atan2(d, length) * 180 / std::numbers::pi;
}

// Returns a copy, since the linearized geometry ends with this function and a span into it would
// dangle. The vertices of all paths come in one row, without the breaks between them.
std::vector<WKSPoint> VerticesOf(const Geometry& shape) {
    const Geometry lines = shape.HasCurves() ? Linearize(shape) : shape;
    return {lines.XY().begin(), lines.XY().end()};
}

/// Whether two lines meet away from their ends without running together.
bool LinesCross(const Geometry& a, const Geometry& b) {
    // The cheap test of envelopes comes first. Lines that share a stretch anywhere are then out,
    // even if they also cross at some other point.
    if (!a.Envelope().Intersects(b.Envelope()) || !Intersect(a, b, GeometryType::Polyline).IsEmpty())
        return false;
    const Geometry points = Intersect(a, b, GeometryType::Multipoint);
    // An end of any path counts, not just those of the whole line, and coordinates must be equal
    // exactly.
    const auto isEnd = [](const Geometry& line, WKSPoint point) {
        for (size_t path = 0; path < line.PathCount(); ++path) {
            const std::span<const WKSPoint> xy = line.PathXY(path);
            if (!xy.empty() && (xy.front() == point || xy.back() == point))
                return true;
        }
        return false;
    };
    // One meeting point that is an end of neither line is enough; a line that merely ends on the
    // other one touches it and does not cross.
    return std::ranges::any_of(points.XY(), [&](WKSPoint p) { return !isEnd(a, p) && !isEnd(b, p); });
}

/// The vertices of `old` at the share `t` of its length, for their height and measure.
Vertex Interpolated(std::span<const Vertex> old, double t) {
    // `old` must hold at least one vertex. A single one lends its height and measure to every
    // share.
    if (old.size() == 1)
        return old.front();
    double total = 0;
    for (size_t i = 1; i < old.size(); ++i)
        total += Distance(old[i - 1].XY(), old[i].XY());
    // With steps of 4 and 6 and t = 0.7, `wanted` is 7: the first step reaches only 4, so the
    // second is taken with f = (7 - 4) / 6 = 0.5, halfway between its two heights.
    double wanted = t * total, walked = 0;
    for (size_t i = 1; i < old.size(); ++i) {
        const double step = Distance(old[i - 1].XY(), old[i].XY());
        // The last segment is taken even if rounding leaves the sum just short of `wanted`; the
        // clamp then keeps f at 1 or below.
        if (walked + step >= wanted || i + 1 == old.size()) {
            const double f = step > 0 ? std::clamp((wanted - walked) / step, 0.0, 1.0) : 0;
            // x and y stay those of the segment's first vertex; the caller sets them.
            Vertex v = old[i - 1];
            v.z = old[i - 1].z + f * (old[i].z - old[i - 1].z);
            v.m = old[i - 1].m + f * (old[i].m - old[i - 1].m);
            return v;
        }
        walked += step;
    }
    return old.back();
}

/// The shape with the vertices [first, first + count) of its first path replaced by `stretch`, or all its vertices
/// when `whole`; new vertices take heights and measures along what they replace.
Geometry Replaced(const Geometry& shape, size_t first, size_t count, std::span<const WKSPoint> stretch, bool whole) {
    std::vector<Vertex> old;
    // `to` is one past the last replaced vertex. With a count of 0 nothing is removed, and the
    // stretch goes in just before `first`: for first = 2, between vertices 1 and 2.
    const size_t from = whole ? 0 : first, to = whole ? shape.VertexCount() : first + count;
    for (size_t i = from; i < to; ++i)
        old.push_back(shape.VertexAt(i));
    // A stretch within one segment takes its heights and measures from that segment.
    if (old.empty() && first > 0 && first < shape.VertexCount())
        old = {shape.VertexAt(first - 1), shape.VertexAt(first)};
    // `along` holds the distance walked up to each point of the stretch. Steps of 3 and 1 give 0,
    // 3 and 4, hence the shares 0, 0.75 and 1 of what is replaced. A stretch without length uses
    // share 0 throughout.
    double total = 0;
    std::vector<double> along{0};
    for (size_t i = 1; i < stretch.size(); ++i)
        along.push_back(total += Distance(stretch[i - 1], stretch[i]));
    const auto added = [&](Geometry& result) {
        for (size_t k = 0; k < stretch.size(); ++k) {
            Vertex v = Interpolated(old, total > 0 ? along[k] / total : 0);
            v.x = stretch[k].x;
            v.y = stretch[k].y;
            result.AddVertex(v);
        }
    };
    Geometry result = shape.EmptyLike(GeometryType::Polyline);
    // A whole replacement leaves a single path, whatever number of paths the shape had.
    if (whole) {
        result.BeginPath();
        added(result);
        return result;
    }
    // Only the first path is edited, which matches FindPartVertexRange, as it refuses hits on any
    // other; the rest are copied as they are.
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (path > 0) {
            result.AddPath(shape, path);
            continue;
        }
        const PathRange range = shape.Path(0);
        result.BeginPath();
        for (size_t i = range.begin; i < range.end; ++i) {
            if (i == first)
                added(result);
            if (i >= first && i < to)
                continue;
            // The arc that arrives at vertex i is stored under i - 1. At `to` it is left out,
            // because the piece before that vertex now starts from the end of the stretch and the
            // old arc no longer fits between the two.
            const Curve* arc = i > range.begin ? shape.CurveAt(i - 1) : nullptr;
            if (arc && i != to)
                result.AddArc(arc->through, shape.VertexAt(i));
            else
                result.AddVertex(shape.VertexAt(i));
        }
    }
    return result;
}

}  // namespace

// The index refers to lines by their position in `m_shapes`, so a new line makes it out of date;
// the next AlignTo builds it again.
void AlignEngine::AddInputLine(ObjectId oid, Geometry shape) {
    m_positions[oid] = m_ids.size();
    m_ids.push_back(oid);
    m_shapes.push_back(std::move(shape));
    m_index.reset();
}

// Updates the working shape, which later parts and targets read, together with the result handed
// out by ChangedShapes. The id must have been added before, otherwise `at` throws.
void AlignEngine::SetShape(ObjectId oid, Geometry shape) {
    m_shapes[m_positions.at(oid)] = shape;
    m_changed[oid] = std::move(shape);
}

std::vector<int64_t> AlignEngine::FindLinksAtPoint(ObjectId own, WKSPoint point) {
    std::vector<int64_t> ids;
    for (const GraphNode* node :
         m_nodes.Query(WKSEnvelope{point.x, point.y, point.x, point.y}.Expanded(m_xyTolerance))) {
        for (const int64_t id : node->ids) {
            if (std::abs(id) != own)
                ids.push_back(id);
        }
    }
    return ids;
}

// Gives the first and last vertex of `line` that `part` covers. On a line of 6 vertices, a part
// from the middle of segment 1 to the middle of segment 3 gives 2 and 3.
std::optional<std::pair<int, int>> AlignEngine::FindPartVertexRange(const Geometry& part, const Geometry& line,
                                                                    int n) const {
    // The start asks for the earlier segment and the end for the later one, so that a vertex
    // exactly at either end of the part is inside the range: a part from vertex 2 to vertex 4
    // gives segments 1 and 4, hence first = 2 and last = 4.
    const std::optional<SegmentHit> s0 = HitSegment(line, part.XY().front(), m_searchDistance, true);
    if (!s0 || s0->path != 0)
        return std::nullopt;
    const std::optional<SegmentHit> s1 = HitSegment(line, part.XY().back(), m_searchDistance, false);
    if (!s1 || s1->path != 0 || s1->segment < s0->segment)
        return std::nullopt;
    // An end vertex of the line belongs to the range only where the part reaches it, so that a line of few vertices
    // which only touches the buffer is not replaced whole.
    const auto reaches = [&](WKSPoint a, WKSPoint b) { return Distance(a, b) <= m_xyTolerance; };
    const int first =
        s0->segment == 0 && reaches(part.XY().front(), line.XY().front()) ? 0 : static_cast<int>(s0->segment) + 1;
    // Segment n - 2 is the last one of a line with n vertices. Its far vertex n - 1 is taken in
    // only if the part comes within the tolerance of it.
    const int last = static_cast<int>(s1->segment) >= n - 2 && reaches(part.XY().back(), line.PathXY(0).back())
                         ? n - 1
                         : static_cast<int>(s1->segment);
    // A part within one segment, such as where a line crosses the target, covers none of the line's vertices: first
    // is then last + 1.
    return std::pair{first, last};
}

// Cuts the target between two points, with p0 first and p1 last whichever way the target runs.
std::optional<std::vector<WKSPoint>> AlignEngine::ExtractTargetSubLine(WKSPoint p0, WKSPoint p1,
                                                                       const Geometry& target) const {
    // The radius is a little wider than the search distance, so that a point right at the edge of
    // the buffer still gets its segment.
    const auto segmentOf = [&](WKSPoint point) {
        const std::optional<SegmentHit> hit = HitSegment(target, point, 1.2 * m_searchDistance, false);
        return hit ? static_cast<int64_t>(hit->segment) : 0;
    };
    int64_t s0 = segmentOf(p0), s1 = segmentOf(p1);
    const bool reversed = s1 < s0 && s1 >= 0;
    if (reversed)
        std::swap(s0, s1);
    if (s0 < 0)
        return std::nullopt;
    const std::span<const WKSPoint> xy = target.XY();
    std::vector<WKSPoint> stretch{p0};
    const auto append = [&](WKSPoint point) {
        if (point != stretch.back())
            stretch.push_back(point);
    };
    // Segment i runs from vertex i to i + 1, so between segments 1 and 3 lie the vertices 2 and 3;
    // when reversed, the same vertices are added as 3 and then 2.
    if (!reversed) {
        for (int64_t i = s0 + 1; i <= s1; ++i)
            append(xy[i]);
    } else {
        for (int64_t i = s1; i >= s0 + 1; --i)
            append(xy[i]);
    }
    append(p1);
    return stretch;
}

// Returns 1 for a line that lies inside the buffer and runs along the target, 2 for one that lies
// inside but deviates by more than 30 degrees or has an overlap without length, and 0 for one that
// leaves the buffer or has no overlap. AlignLine treats 0 and 2 alike.
int AlignEngine::ClassifyNeighbourLine(const Geometry& buffer, std::span<const WKSPoint> targetVertices,
                                       const Geometry& neighbour) const {
    const Geometry inside = Intersect(buffer, neighbour, GeometryType::Polyline);
    // The factor allows for rounding in the intersection: a line of length 100 may seem to stick
    // out by about 1e-7 and still count as inside.
    if (inside.IsEmpty() || neighbour.Length() > inside.Length() * (1 + 1e-9))
        return 0;
    const std::optional<LineOverlap> overlap = MeasureLineOverlap(VerticesOf(neighbour), targetVertices);
    if (!overlap)
        return 0;
    const double length = Distance(overlap->start, overlap->end);
    if (length == 0 || DeviationDegrees(*overlap, length) > 30)
        return 2;
    return 1;
}

// Returns true if moving the part onto the stretch would jump over another line. Otherwise
// `m_reprocess` holds the lines found that share a piece with the part. It is emptied at each
// call, so it speaks only for the latest one.
bool AlignEngine::CheckSweptArea(ObjectId oid, std::span<const WKSPoint> partVertices,
                                 std::span<const WKSPoint> stretch) {
    m_reprocess.clear();
    if (partVertices.empty() || stretch.empty())
        return false;
    // The part is walked backwards and the stretch forwards. Both run the same way, so this goes
    // round the area between them; with both forwards the ring would cross itself.
    std::vector<WKSPoint> ring(partVertices.rbegin(), partVertices.rend());
    ring.insert(ring.end(), stretch.begin(), stretch.end());
    ring.push_back(ring.front());
    const Geometry swept = Geometry::Polygon(ring);
    const Ruler ruler = Ruler::Planar();
    const Ruler::Shape area = ruler.Prepare(swept);
    const Geometry part = Geometry::Line(partVertices);
    std::vector<uint32_t> found = m_index->Search(swept.Envelope());
    std::ranges::sort(found);
    for (const uint32_t position : found) {
        const ObjectId other = m_ids[position];
        const Geometry& shape = m_shapes[position];
        if (other == oid || shape.Type() != GeometryType::Polyline || shape.IsEmpty() ||
            !ruler.AreWithin(area, ruler.Prepare(shape), 0))
            continue;
        std::optional<LineOverlap> overlap = MeasureLineOverlap(partVertices, VerticesOf(shape));
        if (!overlap)
            continue;
        if (overlap->reversed)
            std::swap(overlap->start, overlap->end);
        const double length = Distance(overlap->start, overlap->end);
        if (length == 0 || DeviationDegrees(*overlap, length) > 30)
            continue;
        // A line that has had its turn for this target may be passed over, since it is no longer
        // waiting to be moved.
        if (overlap->overlap <= 0.5 || m_processed[other])
            continue;
        if (Intersect(part, shape, GeometryType::Polyline).IsEmpty())
            return true;
        // A line that shares a piece with the part is no obstacle. Noting it here makes AlignTo
        // give it its turn even if AlignLine marks it processed in the meantime, because its end
        // followed this one.
        m_reprocess.push_back(other);
    }
    return false;
}

void AlignEngine::AlignTo(Execution& run, const Geometry& target, const WKSEnvelope& extent) {
    if (target.Type() != GeometryType::Polyline || target.IsEmpty())
        return;
    if (!m_index) {
        std::vector<WKSEnvelope> envelopes;
        for (const Geometry& shape : m_shapes)
            envelopes.push_back(shape.Envelope());
        m_index.emplace(envelopes);
    }
    const Geometry buffer = BufferShape(target, m_searchDistance);
    if (buffer.IsEmpty())
        return;
    Geometry search = buffer;
    const WKSEnvelope box = buffer.Envelope();
    // For a buffer whose box is larger than the common extent, the search is limited to that
    // extent. If nothing is left after clipping, the whole buffer is searched.
    if (box.Width() * box.Height() > extent.Width() * extent.Height()) {
        Geometry clipped = Intersect(buffer, Geometry::Rectangle(extent), GeometryType::Polygon);
        if (!clipped.IsEmpty())
            search = std::move(clipped);
    }

    const Ruler ruler = Ruler::Planar();
    const Ruler::Shape area = ruler.Prepare(search);
    std::vector<ObjectId> meeting;
    CandidateLines candidates;
    for (const uint32_t position : m_index->Search(search.Envelope().Expanded(m_searchDistance))) {
        const Geometry& shape = m_shapes[position];
        if (shape.IsEmpty() || !ruler.AreWithin(area, ruler.Prepare(shape), 0))
            continue;
        meeting.push_back(m_ids[position]);
        if (shape.Type() == GeometryType::Polyline && shape.VertexCount() > 1)
            candidates[m_ids[position]] = VerticesOf(shape);
    }
    // Lines take their turns in the order of their ids, so that the result does not depend on the
    // order in which the index returns them.
    std::ranges::sort(meeting);

    m_nodes.Clear();
    m_nodes.Init(search.Envelope());
    for (const auto& [oid, vertices] : candidates) {
        run.Tick();
        int64_t id = oid;
        // The first pass records the start under the id itself, the second the end under its
        // negative. An end within the tolerance of a node joins it instead of opening another,
        // which is how lines that share an end are found later.
        for (const WKSPoint end : {vertices.front(), vertices.back()}) {
            const WKSEnvelope around = WKSEnvelope{end.x, end.y, end.x, end.y}.Expanded(m_xyTolerance);
            const std::vector<GraphNode*> found = m_nodes.Query(around);
            if (found.empty())
                m_nodes.Add({end, {id}}, around);
            else
                found.front()->ids.push_back(id);
            id = -id;
        }
    }

    const std::vector<WKSPoint> targetVertices = VerticesOf(target);
    // The marks hold for one target only, so a line can be aligned again to the next one.
    m_processed.clear();
    m_reprocess.clear();
    for (const ObjectId oid : meeting) {
        run.Tick();
        if (!ContainsSignedId(oid, m_reprocess) && m_processed[oid])
            continue;
        m_processed[oid] = true;
        AlignLine(oid, target, targetVertices, buffer, candidates);
    }
}

void AlignEngine::AlignLine(ObjectId oid, const Geometry& target, std::span<const WKSPoint> targetVertices,
                            const Geometry& buffer, const CandidateLines& candidates) {
    // This is a copy, because SetShape overwrites the stored shape while the parts are worked
    // through; `current` below refers to the stored one and so sees what earlier parts changed.
    const Geometry shape = m_shapes[m_positions.at(oid)];
    if (shape.Type() != GeometryType::Polyline || shape.IsEmpty())
        return;
    const Geometry parts = Intersect(buffer, shape, GeometryType::Polyline);
    if (parts.IsEmpty())
        return;
    const int n = static_cast<int>(shape.VertexCount());
    const double partLength = parts.Length(), lineLength = shape.Length();
    for (size_t j = 0; j < parts.PathCount(); ++j) {
        Geometry part = parts.EmptyLike(GeometryType::Polyline);
        part.AddPath(parts, j);
        const Geometry& current = m_shapes[m_positions.at(oid)];
        const std::optional<std::pair<int, int>> range = FindPartVertexRange(part, current, n);
        if (!range)
            continue;
        auto [first, last] = *range;
        int count = last - first + 1;
        // If the buffer holds the full length of the line, all vertices are replaced, whatever
        // range was found.
        if (partLength == lineLength || first + count > n) {
            first = 0;
            last = n - 1;
            count = n;
        }
        std::vector<WKSPoint> partVertices = VerticesOf(part);
        // A part that starts inside the line may first run towards the target and then turn along
        // it. If a turn of more than 30 lies less than the search distance from its start, the
        // piece before the turn is cut off, as it would spoil the measured deviation; the range is
        // shortened by the same number of vertices.
        if (first > 0) {
            FeatureRecord record(partVertices);
            if (record.ComputeFractions()) {
                FeatureRecord::SharpestTurns turns = record.FindSharpestTurns();
                if (turns.firstAngle < 30 && turns.secondAngle > 30) {
                    turns.first = turns.second;
                    turns.firstAngle = turns.secondAngle;
                }
                if (turns.firstAngle > 30 && turns.first > 1 &&
                    record.fractions[turns.first] * record.length < m_searchDistance) {
                    first += turns.first;
                    partVertices.erase(partVertices.begin(), partVertices.begin() + turns.first);
                    count = last - first + 1;
                }
            }
        }
        std::optional<LineOverlap> overlap = MeasureLineOverlap(partVertices, targetVertices);
        if (!overlap)
            continue;
        if (overlap->reversed)
            std::swap(overlap->start, overlap->end);
        const double length = Distance(overlap->start, overlap->end);
        if (length == 0 || DeviationDegrees(*overlap, length) > 30) {
            m_confidence[oid] = c_notAligned;
            continue;
        }
        // Only an end of the part that is also an end of the line is checked. If a line joined
        // there crosses the target, pulling the shared end over would distort it, so this part
        // stays.
        bool crossing = false;
        for (const bool atStart : {true, false}) {
            if (crossing || (atStart ? first != 0 : last != n - 1))
                continue;
            for (const int64_t id : FindLinksAtPoint(oid, atStart ? partVertices.front() : partVertices.back())) {
                const auto other = candidates.find(std::abs(id));
                if (other != candidates.end() && LinesCross(target, Geometry::Line(other->second))) {
                    crossing = true;
                    break;
                }
            }
        }
        if (crossing) {
            m_confidence[oid] = c_notAligned;
            continue;
        }
        std::optional<std::vector<WKSPoint>> stretch = ExtractTargetSubLine(overlap->start, overlap->end, target);
        if (!stretch)
            continue;
        // Start and end were swapped above for a reversed overlap; turning the stretch round
        // brings back the order in which they were measured. The moved ends below rely on this, as
        // `first` takes the front and `last` the back.
        if (overlap->reversed)
            std::ranges::reverse(*stretch);
        if (CheckSweptArea(oid, partVertices, *stretch) || count > n)
            continue;
        SetShape(oid, Replaced(current, static_cast<size_t>(first), static_cast<size_t>(count), *stretch, count == n));
        m_confidence[oid] = count == n ? c_wholeLineAligned : c_partlyAligned;

        // Neighbours matter only if the range reaches an end of the line. The old place of that
        // end comes from the candidates, because the nodes were built from those vertices and the
        // stored shape has just changed.
        const auto before = candidates.find(oid);
        if ((first != 0 && last != n - 1) || before == candidates.end())
            continue;
        std::set<ObjectId> visited;
        for (const int index : {first, last}) {
            if (index != 0 && index != n - 1)
                continue;
            const WKSPoint old = before->second[static_cast<size_t>(index)];
            for (const int64_t id : FindLinksAtPoint(oid, old)) {
                const ObjectId other = std::abs(id);
                if (!visited.insert(other).second || !m_positions.contains(other))
                    continue;
                Geometry neighbour = m_shapes[m_positions.at(other)];
                if (neighbour.Type() != GeometryType::Polyline || neighbour.IsEmpty() ||
                    ClassifyNeighbourLine(buffer, targetVertices, neighbour) == 1)
                    continue;
                const size_t end = id >= 0 ? 0 : neighbour.VertexCount() - 1;
                // The neighbour may have been moved since the nodes were built; its end follows
                // only if it still lies exactly at the old place.
                if (neighbour.XY()[end] != old)
                    continue;
                Vertex moved = neighbour.VertexAt(end);
                const WKSPoint to = index == 0 ? stretch->front() : stretch->back();
                moved.x = to.x;
                moved.y = to.y;
                neighbour.SetVertex(end, moved);
                SetShape(other, std::move(neighbour));
                m_confidence[other] = c_partlyAligned;
                // Having followed, the neighbour gets no turn of its own for this target, unless
                // `m_reprocess` names it.
                m_processed[other] = true;
            }
        }
    }
}

}  // namespace kessaline::conflation
