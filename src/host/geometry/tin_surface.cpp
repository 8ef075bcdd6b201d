/*
 * Interpolates pairs of values between scattered sites, with the triangulation holding the places
 * and `m_values` the values under the same node numbers. Adding a site also renews the flag that
 * guards a grid of start triangles, so the next query rebuilds that grid once. A query finds its
 * cell in the grid, walks from there to the triangle at the point, and blends the values at the
 * nodes around it. The natural neighbour blend falls back on the linear one where the frame would
 * take part or no area comes out.
 */
#include "host/geometry/tin_surface.h"

#include <unordered_set>

#include "platform/error.h"

namespace kessaline {
namespace {

// Fills the slots of index 0 and the four frame nodes, and is the answer outside the hull.
constexpr TinSurface::Values c_noValues{c_nan, c_nan};
/// How far beyond the envelope the frame of the triangulation lies, in envelope sizes.
constexpr double c_frameDistance = 1000;

// Twice the signed area of the triangle: positive when a, b, c run counter-clockwise, 0 when they
// lie in line. (0,0), (1,0), (0,1) gives 1.
double Cross(WKSPoint a, WKSPoint b, WKSPoint c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The floor of 1.0 keeps a margin round an envelope without size. One of 10 by 4 grows by 10000 on
// every side.
WKSEnvelope FrameOf(const WKSEnvelope& envelope) {
    const double size = std::max({envelope.Width(), envelope.Height(), 1.0}) * c_frameDistance;
    return {envelope.xMin - size, envelope.yMin - size, envelope.xMax + size, envelope.yMax + size};
}

// Works relative to `a`, so that the squares stay small when coordinates are large. For (0,0),
// (2,0), (0,2), `d` is 8 and the centre (1,1). Points in line make `d` 0 and the result not
// finite.
WKSPoint Circumcenter(WKSPoint a, WKSPoint b, WKSPoint c) {
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return {a.x + (cy * b2 - by * c2) / d, a.y + (bx * c2 - cx * b2) / d};
}

// The shoelace sum, made absolute so that the ring may run either way. The ring closes itself and
// need not repeat its first point.
double PolygonArea(std::span<const WKSPoint> ring) {
    double sum = 0;
    for (size_t i = 0; i < ring.size(); ++i)
        sum += Cross({0, 0}, ring[i], ring[(i + 1) % ring.size()]);
    return std::abs(sum) / 2;
}

}  // namespace

TinSurface::TinSurface(const WKSEnvelope& envelope) : m_tin(FrameOf(envelope)), m_envelope(envelope) {}

void TinSurface::AddSite(WKSPoint point, Values values) {
    // A `once_flag` cannot be reset, so a new one takes its place; no search may be running
    // meanwhile.
    m_startsFound = std::make_unique<std::once_flag>();
    const TinIndex node = m_tin.AddPoint(point, 0, 0);
    // Nodes count from 1 and the frame has the first four, so the first site is node 5 and makes
    // the list 6 long. A site at an old place gets its old node back, and its values are
    // overwritten.
    if (m_values.size() <= static_cast<size_t>(node))
        m_values.resize(node + 1, c_noValues);
    m_values[node] = values;
}

void TinSurface::AddSites(std::span<const WKSPoint> points, std::span<const Values> values) {
    // Every point is checked before the first is inserted, so a throw leaves the surface as it
    // was. The negated test also refuses NaN.
    for (const WKSPoint point : points) {
        if (!(point.x >= m_envelope.xMin && point.x <= m_envelope.xMax && point.y >= m_envelope.yMin &&
              point.y <= m_envelope.yMax))
            throw Error(Format("The point {} {} lies outside the extent of the triangulation.", point.x, point.y));
    }
    m_startsFound = std::make_unique<std::once_flag>();
    const std::vector<TinIndex> nodes = m_tin.AddPoints(points, {}, 0);
    // `nodes` follows the order of `points`, whatever the order of insertion, so `values` must
    // hold an entry for each point. Where points coincide, the later pass overwrites the earlier.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (m_values.size() <= static_cast<size_t>(nodes[i]))
            m_values.resize(nodes[i] + 1, c_noValues);
        m_values[nodes[i]] = values[i];
    }
}

// Changes only mutable members and runs under `call_once`. With 100 nodes the side is 20, which
// makes 400 cells; the cap is reached at 262144 nodes.
void TinSurface::FindStarts() const {
    constexpr int c_largestSide = 1024;
    m_startsSide = static_cast<int>(
        std::clamp(std::ceil(2 * std::sqrt(static_cast<double>(m_tin.NodeCount()))), 1.0, double{c_largestSide}));
    m_starts.assign(static_cast<size_t>(m_startsSide) * m_startsSide, 0);
    const double width = m_envelope.Width() / m_startsSide, height = m_envelope.Height() / m_startsSide;
    // Row by row, each row the other way, so that each walk starts next to where it goes.
    TinIndex previous = 0;
    for (int row = 0; row < m_startsSide; ++row) {
        for (int step = 0; step < m_startsSide; ++step) {
            const int column = row % 2 == 0 ? step : m_startsSide - 1 - step;
            const WKSPoint centre{m_envelope.xMin + (column + 0.5) * width, m_envelope.yMin + (row + 0.5) * height};
            if (const TinIndex found = m_tin.TriangleAt(centre, previous))
                previous = found;
            m_starts[static_cast<size_t>(row) * m_startsSide + column] = previous;
        }
    }
}

TinIndex TinSurface::StartNear(WKSPoint point) const {
    std::call_once(*m_startsFound, [this] { FindStarts(); });
    // Points beyond the envelope take the nearest border cell, and an envelope without width or
    // height uses cell 0 instead of dividing by 0. With 20 cells, an offset of 37 in 100 gives
    // 7.4, so cell 7. NaN would pass through the clamp, which is why callers test `IsFinite`
    // first.
    const auto cell = [&](double offset, double size) {
        return size > 0 ? static_cast<size_t>(std::clamp(offset / size * m_startsSide, 0.0, m_startsSide - 1.0)) : 0;
    };
    return m_starts[cell(point.y - m_envelope.yMin, m_envelope.Height()) * m_startsSide +
                    cell(point.x - m_envelope.xMin, m_envelope.Width())];
}

TinIndex TinSurface::TriangleOfData(WKSPoint point) const {
    const TinIndex triangle = m_tin.TriangleAt(point, StartNear(point));
    if (!triangle || m_tin.IsInsideDataArea(triangle))
        return triangle;
    // On the hull, the triangle found may be the one beyond it, across an edge or, at a site, a corner.
    for (int position = 0; position < 3; ++position) {
        // The test is against the whole line through the edge, which is enough because the point
        // is already known to lie in this triangle.
        const TinIndex edge = Tin::EdgeOf(triangle, position), across = m_tin.TriangleAcross(edge);
        if (across && m_tin.IsInsideDataArea(across) &&
            Cross(m_tin.PointOf(m_tin.From(edge)), m_tin.PointOf(m_tin.To(edge)), point) == 0)
            return across;
    }
    for (int position = 0; position < 3; ++position) {
        const TinIndex node = m_tin.NodeOf(triangle, position);
        if (m_tin.PointOf(node) != point)
            continue;
        // At a corner of the hull, the triangle found may share no edge with the data area, only
        // this node.
        for (const TinIndex around : m_tin.TrianglesAround(node)) {
            if (m_tin.IsInsideDataArea(around))
                return around;
        }
    }
    return 0;
}

TinSurface::Values TinSurface::Linear(WKSPoint point) const {
    const TinIndex triangle = IsFinite(point) ? TriangleOfData(point) : 0;
    if (!triangle)
        return c_noValues;
    const TinIndex a = m_tin.NodeOf(triangle, 0), b = m_tin.NodeOf(triangle, 1), c = m_tin.NodeOf(triangle, 2);
    const WKSPoint pa = m_tin.PointOf(a), pb = m_tin.PointOf(b), pc = m_tin.PointOf(c);
    const double whole = Cross(pa, pb, pc);
    // Each weight is the part of the area opposite its corner. For corners (0,0), (10,0), (0,10)
    // and the point (2,3) they are 0.5, 0.2 and 0.3. Taking `wc` as the rest makes them add up to
    // 1.
    const double wa = Cross(point, pb, pc) / whole, wb = Cross(pa, point, pc) / whole, wc = 1 - wa - wb;
    Values result;
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = wa * m_values[a][i] + wb * m_values[b][i] + wc * m_values[c][i];
    return result;
}

TinSurface::Values TinSurface::NaturalNeighbour(WKSPoint point) const {
    const TinIndex start = IsFinite(point) ? TriangleOfData(point) : 0;
    if (!start)
        return c_noValues;
    // At a site, the new circumcentres would be taken from coinciding points and have no finite
    // place.
    for (int position = 0; position < 3; ++position) {
        const TinIndex node = m_tin.NodeOf(start, position);
        if (m_tin.PointOf(node) == point)
            return m_values[node];
    }

    // The triangles whose circumcircles hold the point make the cavity that inserting it would open.
    std::unordered_set<TinIndex> cavity{start};
    std::vector<TinIndex> pending{start};
    while (!pending.empty()) {
        const TinIndex triangle = pending.back();
        pending.pop_back();
        for (int position = 0; position < 3; ++position) {
            const TinIndex across = m_tin.TriangleAcross(Tin::EdgeOf(triangle, position));
            if (!across || cavity.contains(across))
                continue;
            const Tin::Circle circle = m_tin.Circumcircle(across);
            if (std::hypot(point.x - circle.center.x, point.y - circle.center.y) < circle.radius) {
                // A frame corner would become a neighbour here, and its values are NaN.
                if (!m_tin.IsInsideDataArea(across))
                    return Linear(point);
                cavity.insert(across);
                pending.push_back(across);
            }
        }
    }

    // A rim edge belongs to a cavity triangle and has none of the cavity across it.
    const auto isRim = [&](TinIndex edge) { return !cavity.contains(m_tin.TriangleAcross(edge)); };
    // A corner of the point's new cell: the centre of the triangle that the point would form with
    // this rim edge.
    const auto newCenter = [&](TinIndex rimEdge) {
        return Circumcenter(m_tin.PointOf(m_tin.From(rimEdge)), m_tin.PointOf(m_tin.To(rimEdge)), point);
    };
    // Each rim edge that ends at a neighbour starts the part of its cell that the point takes: from the new
    // circumcentre on that edge, through the old circumcentres round the neighbour, to the one on the next rim edge.
    Values sum{0, 0};
    double total = 0;
    std::vector<WKSPoint> stolen;
    for (const TinIndex triangle : cavity) {
        for (int position = 0; position < 3; ++position) {
            TinIndex edge = Tin::EdgeOf(triangle, position);
            if (!isRim(edge))
                continue;
            const TinIndex neighbour = m_tin.To(edge);
            stolen.assign({newCenter(edge)});
            // Turns about the neighbour from one cavity triangle to the next: `leaving` starts at
            // it, and the twin ends at it again. A cavity of one triangle gives three points: new
            // centre, old centre, new centre.
            for (;;) {
                stolen.push_back(m_tin.Circumcircle(Tin::TriangleOf(edge)).center);
                const TinIndex leaving = Tin::NextInTriangle(edge);
                if (isRim(leaving)) {
                    stolen.push_back(newCenter(leaving));
                    break;
                }
                edge = m_tin.Twin(leaving);
            }
            const double area = PolygonArea(stolen);
            total += area;
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += area * m_values[neighbour][i];
        }
    }
    // Written so that a NaN total is caught as well as 0.
    if (!(total > 0))
        return Linear(point);
    return {sum[0] / total, sum[1] / total};
}

}  // namespace kessaline
