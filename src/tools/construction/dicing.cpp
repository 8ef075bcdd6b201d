/*
 * Cuts a shape with too many vertices into pieces, by a method that depends on its type. Lines are
 * divided evenly by segment count, multipoints by repeated median splits of their points, and
 * polygons by cutting the area itself along such median lines. Only polygon parts over the limit
 * are cut; smaller parts stay whole and are gathered, as short line parts are. Cut polygons then
 * go through fixed steps: repair, shared border vertices, and curves last.
 */
#include "tools/construction/dicing.h"

#include "host/geometry/clip.h"
#include "host/geometry/densify.h"
#include "host/geometry/paths.h"
#include "host/geometry/restore.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/spatial_index.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

// Bounds the vertices that steer the cuts of a polygon part; the cuts themselves work on all of
// its vertices.
constexpr size_t c_maxSamples = 10000;

/// Gathers parts that are within the limit into pieces that are, too.
class PartGatherer {
public:
    // Keeps a reference to the caller's vector, which must outlive the gatherer. Finish has to be
    // called after the last Add, or the parts still waiting are lost.
    PartGatherer(std::vector<Geometry>& pieces, size_t limit) : m_pieces(pieces), m_limit(limit) {}

    // Parts are joined in the order they come, with no search for a better fit. With a limit of
    // 100, parts of 60, 30 and 20 give a piece of 90, and the 20 waits for the next part.
    void Add(Geometry part) {
        if (m_waiting.VertexCount() + part.VertexCount() > m_limit)
            Finish();
        if (m_waiting.IsEmpty())
            m_waiting = std::move(part);
        else
            m_waiting.Append(part);
    }

    void Finish() {
        if (!m_waiting.IsEmpty())
            m_pieces.push_back(std::exchange(m_waiting, {}));
    }

private:
    std::vector<Geometry>& m_pieces;
    size_t m_limit;
    Geometry m_waiting;
};

std::vector<Geometry> DiceLine(const Geometry& line, size_t limit) {
    std::vector<Geometry> pieces;
    PartGatherer gatherer(pieces, limit);
    for (Geometry& part : line.Parts()) {
        if (part.VertexCount() <= limit) {
            gatherer.Add(std::move(part));
            continue;
        }
        // A piece of `limit` vertices has limit - 1 segments, so the count is segments / (limit -
        // 1) rounded up. For 251 vertices and a limit of 100 that is (250 + 98) / 99 = 3, with
        // cuts at 0, 83, 166 and 250. Neighbouring pieces share the vertex at the cut.
        const size_t segments = part.VertexCount() - 1, count = (segments + limit - 2) / (limit - 1);
        for (size_t i = 0; i < count; ++i)
            pieces.push_back(Subcurve(part, {segments * i / count}, {segments * (i + 1) / count}));
    }
    gatherer.Finish();
    return pieces;
}

/// A rectangle with the vertices in it.
struct SplitFrame {
    WKSEnvelope envelope;
    // A view into a vector owned by the caller. Splitting reorders that vector in place, and the
    // two halves are separate stretches of it.
    std::span<Vertex> items;
};

struct MedianSplit {
    AxisLine line;
    SplitFrame lower, upper;
};

/// Divides a frame across its longer side, leaving `lowerCount` of its items below the line.
MedianSplit Split(const SplitFrame& frame, size_t lowerCount) {
    // On a tie the frame is divided by y. `lowerCount` must be at least 1 and less than the number
    // of items, as both halves are read below.
    const bool byX = frame.envelope.Width() > frame.envelope.Height();
    const auto coordinate = byX ? &Vertex::x : &Vertex::y;
    // Partitions without a full sort: the smallest `lowerCount` values come first, and the item
    // right after them is the least of the rest.
    std::ranges::nth_element(frame.items, frame.items.begin() + lowerCount, {}, coordinate);
    const std::span<Vertex> below = frame.items.first(lowerCount), above = frame.items.subspan(lowerCount);
    // The line runs halfway between the two groups. For x values 1, 9, 4, 6 and a count of 2, the
    // groups are {1, 4} and {6, 9} and the line is at 5. If equal values fall on both sides, the
    // line goes through them.
    const double middle = (std::ranges::max(below, {}, coordinate).*coordinate + above.front().*coordinate) / 2;

    // Both halves get exactly the same number as their common border, which CornerPoints needs for
    // its comparison by equality.
    MedianSplit split{{byX ? &WKSPoint::x : &WKSPoint::y, middle}, {frame.envelope, below}, {frame.envelope, above}};
    (byX ? split.lower.envelope.xMax : split.lower.envelope.yMax) = middle;
    (byX ? split.upper.envelope.xMin : split.upper.envelope.yMin) = middle;
    return split;
}

std::vector<Vertex> EveryNthVertex(const Geometry& shape, size_t step) {
    std::vector<Vertex> vertices;
    for (size_t i = 0; i < shape.VertexCount(); i += step) {
        // Vertices with coordinates that are not finite are left out, since they can't be ordered
        // or placed in a frame.
        if (IsFinite(shape.XY()[i]))
            vertices.push_back(shape.VertexAt(i));
    }
    return vertices;
}

std::vector<Geometry> DicePoints(const Geometry& points, size_t limit) {
    std::vector<Geometry> pieces;
    std::vector<Vertex> vertices = EveryNthVertex(points, 1);
    for (std::vector<SplitFrame> stack{{points.Envelope(), vertices}}; !stack.empty();) {
        const SplitFrame frame = stack.back();
        stack.pop_back();
        if (frame.items.size() > limit) {
            // Rounds the lower half up. 251 points with a limit of 100 become 126 and 125, then
            // 63, 63, 63 and 62.
            const MedianSplit split = Split(frame, (frame.items.size() + 1) / 2);
            // The lower half is pushed last so that it is taken next, which writes the pieces from
            // the lower side upwards.
            stack.insert(stack.end(), {split.upper, split.lower});
            continue;
        }
        pieces.push_back(points.EmptyLike(points.Type()));
        for (const Vertex& vertex : frame.items)
            pieces.back().AddVertex(vertex);
    }
    return pieces;
}

struct DiceCell {
    // The cell's rectangle for a clipped piece, not the bounds of the piece; the part's own
    // envelope for a whole part.
    WKSEnvelope envelope;
    Geometry piece;
    /// False for a whole part that is within the limit.
    bool isClipped = true;
};

/// Cuts each half out of the last, rather than each cell out of the whole, which would be quadratic.
void AddCells(Geometry polygon, const SplitFrame& frame, size_t limit, std::vector<DiceCell>& cells) {
    // A half can miss the polygon altogether, and there is nothing left to divide in it.
    if (polygon.IsEmpty())
        return;
    // Counts the samples in the frame rather than the polygon's vertices, so vertices added by
    // cuts never cause further cuts. The limit must be at least 1: a frame with a single item and
    // a limit of 0 would ask Split for a lower half of none.
    if (frame.items.size() <= limit)
        return cells.push_back({frame.envelope, std::move(polygon)});
    const MedianSplit split = Split(frame, frame.items.size() / 2);
    AddCells(CutPolygon(polygon, split.line, Half::Upper), split.upper, limit, cells);
    AddCells(CutPolygon(polygon, split.line, Half::Lower), split.lower, limit, cells);
}

/// The vertices that pieces have on the borders of their cells. A corner of a small cell can lie in the middle of a
/// larger neighbour's edge, which then needs a vertex there too.
class CornerPoints {
public:
    // Keeps one vertex for each position, the first found, so that all pieces meeting there can
    // take the same Z and M. The comparison with the cell's sides is exact; a vertex merely near a
    // border is not a corner.
    explicit CornerPoints(std::span<const DiceCell> cells) {
        std::map<WKSPoint, Vertex> unique;
        for (const auto& [box, piece, isClipped] : cells) {
            for (size_t i = 0; i < piece.VertexCount(); ++i) {
                const WKSPoint point = piece.XY()[i];
                if (point.x == box.xMin || point.x == box.xMax || point.y == box.yMin || point.y == box.yMax)
                    unique.try_emplace(point, piece.VertexAt(i));
            }
        }
        std::vector<WKSEnvelope> envelopes;
        for (const auto& [point, vertex] : unique) {
            // Vertices and envelopes are added in step, so a number found in the index is also the
            // position in m_vertices.
            m_vertices.push_back(vertex);
            envelopes.push_back(EnvelopeOf(point));
        }
        m_index = SpatialIndex(envelopes);
    }

    // Rebuilds each ring, swapping every vertex for the shared one at its position and adding the
    // corners that lie inside its edges. An edge from (0, 0) to (10, 0) with a neighbour's corner
    // at (5, 0) comes out with three vertices.
    Geometry InsertCornerVertices(const Geometry& piece) const {
        Geometry result = piece.EmptyLike(piece.Type());
        for (size_t ring = 0; ring < piece.PathCount(); ++ring) {
            const PathRange range = piece.Path(ring);
            result.BeginPath();
            for (size_t i = range.begin; i < range.end; ++i) {
                if (i > range.begin)
                    AddBetween(piece.XY()[i - 1], piece.XY()[i], result);
                const std::vector<uint32_t> same = m_index.Search(EnvelopeOf(piece.XY()[i]));
                result.AddVertex(same.empty() ? piece.VertexAt(i) : m_vertices[same.front()]);
            }
        }
        return result;
    }

private:
    void AddBetween(WKSPoint from, WKSPoint to, Geometry& result) const {
        // Split lines are parallel to an axis, so other edges can't run along one. For those that
        // do, the envelope is the edge itself, and the search finds just the points on it.
        if (from.x != to.x && from.y != to.y)
            return;
        std::vector<uint32_t> onEdge = m_index.Search(EnvelopeOf(from, to));
        // Relies on Search returning ascending numbers, which run by x, then y. An edge from (10,
        // 0) to (0, 0) needs them the other way round, or the ring would double back.
        if (to < from)
            std::ranges::reverse(onEdge);
        for (uint32_t corner : onEdge) {
            // The ends are added by the caller and would otherwise appear twice.
            if (m_vertices[corner].XY() != from && m_vertices[corner].XY() != to)
                result.AddVertex(m_vertices[corner]);
        }
    }

    std::vector<Vertex> m_vertices;  ///< by x, then y
    SpatialIndex m_index;
};

std::vector<DiceCell> SplitRingIntoCells(const Geometry& part, size_t limit, double tolerance) {
    // For 25000 vertices the step is 3, and a limit of 500 becomes 166 samples per cell, standing
    // for about 498 vertices. Capping the step at the limit keeps limit / step at 1 or more, as
    // AddCells requires.
    const size_t step = part.VertexCount() > c_maxSamples ? std::min(part.VertexCount() / c_maxSamples + 1, limit) : 1;
    std::vector<Vertex> samples = EveryNthVertex(part, step);
    std::vector<DiceCell> cells;
    // The cuts work on straight segments. The frame is widened so that the part's outermost
    // vertices don't lie on its border and pass for corners.
    AddCells(Linearize(part), {part.Envelope().Expanded(2 * tolerance), samples}, limit / step, cells);

    std::vector<Geometry> pieces(cells.size());
    // Repair can change vertices, so it must be finished for all cells before their corners are
    // collected. Each call touches only its own cell, so the loop needs no lock.
    ParallelFor(cells.size(), [&](size_t i) { RepairShape(cells[i].piece, {}); });
    const CornerPoints corners(cells);
    ParallelFor(cells.size(), [&](size_t i) { pieces[i] = corners.InsertCornerVertices(cells[i].piece); });
    const Geometry* const source[] = {&part};
    // The uncut part still has the arcs and serves as their source. This comes after the corners
    // are inserted, which works vertex by vertex.
    RestoreCurves(pieces, source);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i].piece = std::move(pieces[i]);
    // Empty pieces are removed only now, because until here pieces and cells are matched by
    // position.
    std::erase_if(cells, [](const DiceCell& cell) { return cell.piece.IsEmpty(); });
    return cells;
}

/// Row by row from the top left of a 10 by 10 grid, so that parts which are gathered lie near each other.
void OrderCellsByBucket(std::vector<DiceCell>& cells, double tolerance) {
    WKSEnvelope all;
    for (const DiceCell& cell : cells)
        all.Include(cell.envelope);
    const double margin = 2 * tolerance;
    // The longer side sets the size for both directions, so buckets are square and a wide, low
    // extent fills only the upper rows.
    const double size = std::max(all.Width() + 2 * margin, all.Height() + 4 * margin) / 10;
    const auto slot = [&](double offset) { return std::clamp(std::floor(offset / size), 0.0, 9.0); };
    // The key is row * 10 + column. Without a tolerance, in an extent of 100 by 100, a cell with
    // its top at 80 and its left side at 35 is in row 2, column 3: key 23. Cells with the same key
    // keep their order.
    std::ranges::stable_sort(cells, {}, [&](const DiceCell& cell) {
        return slot(all.yMax + 3 * margin - cell.envelope.yMax) * 10 + slot(cell.envelope.xMin + 2 * margin - all.xMin);
    });
}

std::vector<Geometry> DicePolygon(Geometry polygon, size_t limit, double tolerance) {
    RepairShape(polygon, {});
    std::vector<DiceCell> cells;
    for (Geometry& part : polygon.Parts()) {
        // In the other branch the envelope is read before the part is moved, as braced
        // initialisers are evaluated from left to right.
        if (part.VertexCount() > limit)
            std::ranges::move(SplitRingIntoCells(part, limit, tolerance), std::back_inserter(cells));
        else
            cells.push_back({part.Envelope(), std::move(part), false});
    }
    OrderCellsByBucket(cells, tolerance);

    std::vector<Geometry> pieces;
    PartGatherer gatherer(pieces, limit);
    // Clipped pieces go out alone and at once, so a group of whole parts can come after clipped
    // pieces that follow it in bucket order.
    for (DiceCell& cell : cells)
        cell.isClipped ? pieces.push_back(std::move(cell.piece)) : gatherer.Add(std::move(cell.piece));
    gatherer.Finish();
    return pieces;
}

}  // namespace

// A shape exactly at the limit is returned uncut. The limit must be at least 2 for lines, because
// DiceLine divides by limit - 1.
std::vector<Geometry> Dice(Geometry shape, size_t limit, double tolerance) {
    std::vector<Geometry> pieces;
    if (shape.VertexCount() > limit) {
        // The shape is passed on without a move, so that it is still there for the fallback when
        // no piece comes out.
        pieces = shape.Type() == GeometryType::Polygon    ? DicePolygon(shape, limit, tolerance)
                 : shape.Type() == GeometryType::Polyline ? DiceLine(shape, limit)
                                                          : DicePoints(shape, limit);
    }
    // A polygon without area has no pieces, but its feature must not vanish.
    if (pieces.empty())
        pieces.push_back(std::move(shape));
    return pieces;
}

}  // namespace kessaline
