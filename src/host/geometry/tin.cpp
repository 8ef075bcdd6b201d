#include "host/geometry/tin.h"

#include <algorithm>
#include <bit>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"
#include "platform/error.h"
#include "platform/random.h"

namespace kessaline {
namespace {

/// Crossings that meet so close that each new node makes another are given up after this many.
constexpr int c_deepestCrossing = 64;
/// Constraints meet at a node already there when it lies on both to within this share of the largest coordinate,
/// some thousands of times the rounding of a coordinate. Crossings computed nearer than that would each lie off the
/// other constraint by a rounding, and make another crossing when it is run through them.
constexpr double c_meetingShare = 1e-12;

uint64_t KeyOf(TinIndex from, TinIndex to) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

bool StrictlyBetween(WKSPoint point, WKSPoint a, WKSPoint b) {
    return Dot(point - a, b - a) > 0 && Dot(point - b, a - b) > 0;
}

/// The position of a point along a Hilbert curve through the envelope, so that points near on the curve are near.
uint64_t HilbertKey(WKSPoint point, const WKSEnvelope& bounds) {
    if (!IsFinite(point))
        return 0;
    const auto cell = [](double value, double low, double size) {
        return static_cast<uint32_t>(size > 0 ? std::clamp((value - low) / size, 0.0, 1.0) * 0xFFFFFFFFu : 0);
    };
    uint32_t x = cell(point.x, bounds.xMin, bounds.Width()), y = cell(point.y, bounds.yMin, bounds.Height());
    uint64_t key = 0;
    for (uint32_t half = 1u << 31; half > 0; half >>= 1) {
        const uint32_t rx = (x & half) ? 1 : 0, ry = (y & half) ? 1 : 0;
        key += static_cast<uint64_t>(half) * half * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = ~x;
                y = ~y;
            }
            std::swap(x, y);
        }
    }
    return key;
}

double SignedArea(std::span<const WKSPoint> ring) {
    double twice = 0;
    for (size_t i = 0; i < ring.size(); ++i)
        twice += Cross(ring[i] - ring[0], ring[(i + 1) % ring.size()] - ring[0]);
    return twice / 2;
}

}  // namespace

Tin::Tin(const WKSEnvelope& envelope) {
    const WKSEnvelope bounds = envelope.IsEmpty() ? WKSEnvelope{0, 0, 0, 0} : envelope;
    const double size = std::max(bounds.Width(), bounds.Height());
    if (!std::isfinite(size))
        throw Error("A triangulation needs a finite extent.");
    m_frame = bounds.Expanded(size > 0 ? 2 * size : 1);
    m_snap = c_meetingShare *
             std::max({std::abs(m_frame.xMin), std::abs(m_frame.xMax), std::abs(m_frame.yMin), std::abs(m_frame.yMax)});

    m_nodes.resize(1);
    for (WKSPoint corner : {WKSPoint{m_frame.xMin, m_frame.yMin},
                            {m_frame.xMax, m_frame.yMin},
                            {m_frame.xMax, m_frame.yMax},
                            {m_frame.xMin, m_frame.yMax}})
        m_nodes.push_back({corner.x, corner.y, 0, 0, c_frameKind});
    m_edges = {{}, {1, 0}, {2, 0}, {3, 4}, {1, 3}, {3, 0}, {4, 0}};
    m_types.assign(m_edges.size(), 0);
    m_triangleTags.assign(3, 0);
    m_leaving = {0, 1, 2, 5, 6};
}

// Inserting.

TinIndex Tin::AddPoint(WKSPoint point, double z, int32_t tag, int32_t kind) {
    if (!(point.x > m_frame.xMin && point.x < m_frame.xMax && point.y > m_frame.yMin && point.y < m_frame.yMax))
        throw Error(Format("The point {} {} lies outside the extent of the triangulation.", point.x, point.y));
    return InsertNode(point, z, tag, kind);
}

std::vector<TinIndex> Tin::AddPoints(std::span<const WKSPoint> points, std::span<const double> z, int32_t tag) {
    // Along a Hilbert curve, in random rounds, each larger than the one before.
    WKSEnvelope bounds;
    for (WKSPoint point : points) {
        if (IsFinite(point))
            bounds.Include(point);
    }
    std::vector<std::pair<uint64_t, uint32_t>> order;
    order.reserve(points.size());
    for (uint32_t i = 0; i < points.size(); ++i) {
        const uint64_t round = std::countr_zero(RandomGenerator(i).Next()) / 2;
        order.emplace_back((std::min<uint64_t>(round, 15) << 60) | (HilbertKey(points[i], bounds) >> 4), i);
    }
    std::ranges::sort(order, std::greater());
    m_nodes.reserve(m_nodes.size() + points.size());
    m_edges.reserve(m_edges.size() + 6 * points.size());
    m_types.reserve(m_edges.capacity());
    m_triangleTags.reserve(m_triangleTags.size() + 2 * points.size());

    std::vector<TinIndex> nodes(points.size(), 0);
    for (const auto& [key, i] : order)
        nodes[i] = AddPoint(points[i], z.empty() ? 0 : z[i], tag);
    for (size_t i = 0; i < points.size(); ++i) {
        if (nodes[i] == 0)
            nodes[i] = AddPoint(points[i], z.empty() ? 0 : z[i], tag);
    }
    return nodes;
}

void Tin::AddConstraint(TinIndex from, TinIndex to, int32_t tag) {
    InsertSegment(from, to, tag, 0);
}

void Tin::AddPolyline(const Geometry& line, int32_t tag, double z) {
    for (size_t path = 0; path < line.PathCount(); ++path) {
        TinIndex previous = 0;
        for (size_t i = line.Path(path).begin; i < line.Path(path).end; ++i) {
            const TinIndex node = AddPoint(line.XY()[i], line.HasZ() ? line.Z()[i] : z, 0);
            if (previous != 0)
                InsertSegment(previous, node, tag, 0);
            previous = node;
        }
    }
}

void Tin::AddPolygonPart(const Geometry& polygon, std::span<const size_t> paths, int32_t tag, double z) {
    std::vector<std::vector<TinIndex>> rings;
    for (size_t path : paths) {
        std::vector<TinIndex>& ring = rings.emplace_back();
        for (size_t i = polygon.Path(path).begin; i < polygon.Path(path).end; ++i)
            ring.push_back(AddPoint(polygon.XY()[i], polygon.HasZ() ? polygon.Z()[i] : z, tag));
    }
    AddPolygonPart(rings, tag);
}

void Tin::AddPolygonPart(std::span<const std::vector<TinIndex>> rings, int32_t tag) {
    // Each ring without repeats, the outer one counter-clockwise and holes clockwise, so that the part lies to the
    // left of every edge.
    std::vector<std::vector<TinIndex>> oriented;
    for (size_t r = 0; r < rings.size(); ++r) {
        std::vector<TinIndex> ring;
        for (TinIndex node : rings[r]) {
            if (ring.empty() || ring.back() != node)
                ring.push_back(node);
        }
        while (ring.size() > 1 && ring.back() == ring.front())
            ring.pop_back();
        if (ring.size() < 3)
            continue;
        std::vector<WKSPoint> points;
        for (TinIndex node : ring)
            points.push_back(PointOf(node));
        if ((SignedArea(points) < 0) == (r == 0))
            std::ranges::reverse(ring);
        oriented.push_back(std::move(ring));
    }
    // The nodes that each ring's constraints pass, also where they meet others; neighbours in it are joined by one
    // constrained edge, or by a straight run of them where a later constraint crossed it.
    std::vector<std::vector<TinIndex>> paths;
    std::vector<TinIndex> passed;
    for (const std::vector<TinIndex>& ring : oriented) {
        passed.assign(1, ring.front());
        for (size_t i = 0; i < ring.size(); ++i) {
            m_nodes[ring[i]].tag = tag;
            InsertSegment(ring[i], ring[(i + 1) % ring.size()], tag, 0, &passed);
        }
        // Where the ring meets a node of another so near one of its own that the constraint runs there and back,
        // the edge between them is no part of the outline: both its sides lie on one side of the ring.
        std::vector<TinIndex>& path = paths.emplace_back();
        for (TinIndex node : passed) {
            if (!path.empty() && path.back() == node)
                continue;
            if (path.size() >= 2 && path[path.size() - 2] == node)
                path.pop_back();
            else
                path.push_back(node);
        }
    }

    std::vector<TinIndex> outline, pending;
    for (const std::vector<TinIndex>& path : paths) {
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            for (TinIndex edge : ChainBetween(path[i], path[i + 1])) {
                outline.push_back(edge);
                outline.push_back(Twin(edge));
                pending.push_back(TriangleOf(edge));
            }
        }
    }
    std::ranges::sort(outline);
    // Flooded from the inner side of the outline. A part that is not closed would flood the frame, and tags nothing.
    std::vector<std::pair<TinIndex, int32_t>> changed;
    while (!pending.empty()) {
        const TinIndex triangle = pending.back();
        pending.pop_back();
        if (m_triangleTags[triangle] == tag)
            continue;
        if (!IsInsideDataArea(triangle)) {
            for (const auto& [earlier, oldTag] : changed)
                m_triangleTags[earlier] = oldTag;
            return;
        }
        changed.emplace_back(triangle, m_triangleTags[triangle]);
        m_triangleTags[triangle] = tag;
        for (int position = 0; position < 3; ++position) {
            const TinIndex edge = EdgeOf(triangle, position);
            if (!std::ranges::binary_search(outline, edge) && Twin(edge) > 0)
                pending.push_back(TriangleOf(Twin(edge)));
        }
    }
}

TinIndex Tin::InsertNode(WKSPoint point, double z, int32_t tag, int32_t kind) {
    if (!IsFinite(point))
        throw Error("A point that is not a number cannot be triangulated.");
    const TinIndex triangle = Locate(point, m_lastTriangle);
    int onEdge = -1;
    for (int position = 0; position < 3; ++position) {
        const TinIndex edge = EdgeOf(triangle, position);
        if (PointOf(From(edge)) == point)
            return From(edge);
        if (Orientation(PointOf(From(edge)), PointOf(To(edge)), point) == 0)
            onEdge = position;
    }
    const TinIndex node = NodeCount() + 1;
    m_nodes.push_back({point.x, point.y, z, tag, kind});
    m_leaving.push_back(0);
    if (onEdge < 0)
        SplitTriangle(triangle, node);
    else
        SplitEdge(EdgeOf(triangle, onEdge), node);
    RestoreDelaunay(node);
    return node;
}

TinIndex Tin::Locate(WKSPoint point, TinIndex start) const {
    TinIndex triangle = start >= 1 && start <= TriangleCount() ? start : 1;
    for (unsigned step = 0;; ++step) {
        bool moved = false;
        for (int i = 0; i < 3 && !moved; ++i) {
            const TinIndex edge = EdgeOf(triangle, static_cast<int>((i + step) % 3));
            if (Orientation(PointOf(From(edge)), PointOf(To(edge)), point) < 0) {
                if (Twin(edge) == 0)
                    return 0;
                triangle = TriangleOf(Twin(edge));
                moved = true;
            }
        }
        if (!moved)
            return triangle;
    }
}

void Tin::SplitTriangle(TinIndex triangle, TinIndex node) {
    const TinIndex a = NodeOf(triangle, 0), b = NodeOf(triangle, 1), c = NodeOf(triangle, 2);
    const std::array<TinIndex, 3> fan[] = {{a, b, node}, {b, c, node}, {c, a, node}};
    Replace(std::span(&triangle, 1), fan);
}

void Tin::SplitEdge(TinIndex edge, TinIndex node) {
    const TinIndex twin = Twin(edge);
    const TinIndex a = From(edge), b = To(edge), c = From(PreviousInTriangle(edge)), d = From(PreviousInTriangle(twin));
    const bool constrained = IsConstrained(edge);
    const int32_t tag = EdgeTag(edge);
    const TinIndex old[] = {TriangleOf(edge), TriangleOf(twin)};
    const std::array<TinIndex, 3> fan[] = {{a, d, node}, {d, b, node}, {b, c, node}, {c, a, node}};
    Replace(old, fan);
    if (constrained) {
        Constrain(FindEdge(node, a), tag);
        Constrain(FindEdge(node, b), tag);
    }
}

/// By flipping the edges that face the new node until each is Delaunay or constrained.
void Tin::RestoreDelaunay(TinIndex node) {
    m_flips.clear();
    const TinIndex first = m_leaving[node];
    TinIndex edge = first;
    do {
        m_flips.push_back(NextInTriangle(edge));
        edge = TurnWithin(edge);
    } while (edge != first);
    while (!m_flips.empty()) {
        edge = m_flips.back();
        m_flips.pop_back();
        if (From(PreviousInTriangle(edge)) != node || !ShouldFlip(edge))
            continue;
        const TinIndex twin = Twin(edge);
        Flip(edge);
        m_flips.push_back(NextInTriangle(edge));
        m_flips.push_back(twin);
    }
}

bool Tin::ShouldFlip(TinIndex edge) const {
    const TinIndex twin = Twin(edge);
    if (twin == 0 || IsConstrained(edge))
        return false;
    const TinIndex a = From(edge), b = To(edge), c = From(PreviousInTriangle(edge)), d = From(PreviousInTriangle(twin));
    const bool inside = !IsFrameNode(d)   ? IsInCircumcircle(a, b, c, d)
                        : !IsFrameNode(c) ? IsInCircumcircle(b, a, d, c)
                                          : false;
    return inside && Orientation(PointOf(c), PointOf(a), PointOf(d)) > 0 &&
           Orientation(PointOf(d), PointOf(b), PointOf(c)) > 0;
}

/// The corners of the frame count as infinitely far, each in its own diagonal direction, so that the frame never
/// takes a hull edge of the data away.
bool Tin::IsInCircumcircle(TinIndex a, TinIndex b, TinIndex c, TinIndex point) const {
    const WKSPoint p = PointOf(point);
    const int corners = IsFrameNode(a) + IsFrameNode(b) + IsFrameNode(c);
    if (corners == 0)
        return IsInCircle(PointOf(a), PointOf(b), PointOf(c), p);
    if (corners == 3)
        return true;
    if (corners == 1) {
        // The circle becomes the half-plane on the corner's side of the other two.
        while (!IsFrameNode(c))
            std::tie(a, b, c) = std::tuple(b, c, a);
        const int side = Orientation(PointOf(a), PointOf(b), p);
        return side > 0 || (side == 0 && StrictlyBetween(p, PointOf(a), PointOf(b)));
    }
    // Two corners: the half-plane beyond the one real node, away from the side of the frame that they span.
    while (IsFrameNode(a))
        std::tie(a, b, c) = std::tuple(b, c, a);
    const WKSPoint real = PointOf(a);
    switch (std::min(b, c) * 10 + std::max(b, c)) {
        case 12: return p.y < real.y;
        case 23: return p.x > real.x;
        case 34: return p.y > real.y;
        case 14: return p.x < real.x;
        default: return true;  // opposite corners: the circle holds the whole frame
    }
}

/// Turns the edge a->b between triangles (a, b, c) and (b, a, d) into d->c, keeping the numbers of both triangles.
void Tin::Flip(TinIndex edge) {
    const TinIndex twin = Twin(edge);
    const TinIndex e1 = NextInTriangle(edge), e2 = PreviousInTriangle(edge);
    const TinIndex t1 = NextInTriangle(twin), t2 = PreviousInTriangle(twin);
    const HalfEdge bc = m_edges[e1], ca = m_edges[e2], ad = m_edges[t1], db = m_edges[t2];
    const uint8_t bcType = m_types[e1], caType = m_types[e2], adType = m_types[t1], dbType = m_types[t2];
    const TinIndex c = ca.from, d = db.from;
    const auto put = [&](TinIndex slot, const HalfEdge& data, uint8_t type) {
        m_edges[slot] = data;
        m_types[slot] = type;
        if (data.twin > 0)
            m_edges[data.twin].twin = slot;
    };
    // (c, a, d) in the first triangle, (d, b, c) in the second.
    put(edge, ca, caType);
    put(e1, ad, adType);
    m_edges[e2] = {d, t2};
    m_types[e2] = 0;
    put(twin, db, dbType);
    put(t1, bc, bcType);
    m_edges[t2] = {c, e2};
    m_types[t2] = 0;
    m_leaving[c] = edge;
    m_leaving[ad.from] = e1;
    m_leaving[d] = twin;
    m_leaving[bc.from] = t1;
}

/// Walks from one node towards the other through the triangles that the segment crosses, takes them away, and fills
/// the two sides of the segment with triangles that are Delaunay among themselves.
void Tin::InsertSegment(TinIndex from, TinIndex to, int32_t tag, int depth, std::vector<TinIndex>* path) {
    if (depth > c_deepestCrossing)
        throw Error("Constraints cross too often in one place to be triangulated.");
    const auto reach = [&](TinIndex node) {
        if (path)
            path->push_back(node);
    };
    while (from != to) {
        if (const TinIndex edge = FindEdge(from, to)) {
            Constrain(edge, tag);
            reach(to);
            return;
        }
        const WKSPoint a = PointOf(from), b = PointOf(to);
        TinIndex start = 0, onLine = 0;
        for (TinIndex edge : EdgesAround(from)) {
            const WKSPoint p = PointOf(To(edge)), q = PointOf(To(NextInTriangle(edge)));
            if (Orientation(a, b, p) == 0 && Dot(p - a, b - a) > 0) {
                onLine = edge;
                break;
            }
            if (Orientation(a, p, b) > 0 && Orientation(a, q, b) < 0)
                start = edge;
        }
        if (onLine != 0) {
            Constrain(onLine, tag);
            from = To(onLine);
            reach(from);
            continue;
        }
        if (start == 0)
            throw Error("A constraint leaves the triangulation.");

        std::vector<TinIndex> cavity{TriangleOf(start)}, left{To(NextInTriangle(start))}, right{To(start)};
        TinIndex exit = NextInTriangle(start), end = 0,
                 crossing = 0;  // exit: from the right of the segment to its left
        while (end == 0) {
            if (IsConstrained(exit)) {
                crossing = MeetConstraint(from, to, exit, tag, depth, path);
                break;
            }
            const TinIndex twin = Twin(exit);
            cavity.push_back(TriangleOf(twin));
            const TinIndex beyond = From(PreviousInTriangle(twin));
            const int side = beyond == to ? 0 : Orientation(a, b, PointOf(beyond));
            if (side == 0) {
                end = beyond;
            } else if (side > 0) {
                left.push_back(beyond);
                exit = NextInTriangle(twin);
            } else {
                right.push_back(beyond);
                exit = PreviousInTriangle(twin);
            }
        }
        if (end == 0) {
            from = crossing;
            continue;
        }
        std::vector<std::array<TinIndex, 3>> triangles;
        TriangulateSide(from, end, left, triangles);
        std::ranges::reverse(right);
        TriangulateSide(end, from, right, triangles);
        Replace(cavity, triangles);
        Constrain(FindEdge(from, end), tag);
        from = end;
        reach(end);
    }
}

/// Where the segment `from`->`to` meets the constrained edge `edge`, which it crosses on its way. When an end of
/// either lies on the other to within rounding, the two meet there: the segment runs through an end of the edge, or
/// the edge's constraint through an end of the segment. Otherwise they meet at a node made where they cross. Returns
/// the node up to which the segment is now inserted, which is `from` when only the edge's constraint moved.
TinIndex Tin::MeetConstraint(TinIndex from, TinIndex to, TinIndex edge, int32_t tag, int depth,
                             std::vector<TinIndex>* path) {
    const TinIndex p = From(edge), q = To(edge);
    const WKSPoint a = PointOf(from), b = PointOf(to), pp = PointOf(p), qp = PointOf(q);
    TinIndex meet = 0;
    double nearest = m_snap * m_snap;
    for (const auto& [node, squared] :
         {std::pair(p, SquaredDistanceToSegment(a, b, pp)), std::pair(q, SquaredDistanceToSegment(a, b, qp)),
          std::pair(from, SquaredDistanceToSegment(pp, qp, a)), std::pair(to, SquaredDistanceToSegment(pp, qp, b))}) {
        if (squared <= nearest)
            std::tie(meet, nearest) = std::pair(node, squared);
    }
    if (meet == p || meet == q) {
        InsertSegment(from, meet, tag, depth + 1, path);
        return meet;
    }
    if (meet != 0) {
        const int32_t edgeTag = EdgeTag(edge);
        Unconstrain(edge);
        InsertSegment(p, meet, edgeTag, depth + 1);
        InsertSegment(meet, q, edgeTag, depth + 1);
        return from;
    }
    // Along the constrained edge, whose ends lie on either side of the segment, so that the node stays between them
    // however nearly parallel the two run.
    const double onP = Cross(b - a, pp - a), onQ = Cross(b - a, qp - a);
    const double share = onP != onQ ? std::clamp(onP / (onP - onQ), 0.0, 1.0) : 0.5;
    const TinIndex crossing = SplitConstraint(edge, pp + (qp - pp) * share, depth);
    InsertSegment(from, crossing, tag, depth + 1, path);
    return crossing;
}

/// Makes a node where a constraint is crossed and runs the constraint through it. Returns that node.
TinIndex Tin::SplitConstraint(TinIndex edge, WKSPoint crossing, int depth) {
    const TinIndex p = From(edge), q = To(edge);
    const WKSPoint pp = PointOf(p), qp = PointOf(q);
    if (crossing == pp)
        return p;
    if (crossing == qp)
        return q;
    const double along = Distance(pp, crossing) / std::max(Distance(pp, qp), std::numeric_limits<double>::min());
    const double z = m_nodes[p].z + (m_nodes[q].z - m_nodes[p].z) * std::clamp(along, 0.0, 1.0);
    const TinIndex c = From(PreviousInTriangle(edge)), d = From(PreviousInTriangle(Twin(edge)));
    const WKSPoint cp = PointOf(c), dp = PointOf(d);
    // The crossing lies on the edge only to within rounding; it may be taken to lie on it while that leaves every
    // triangle round it the right way up.
    if (Orientation(pp, dp, crossing) > 0 && Orientation(dp, qp, crossing) > 0 && Orientation(qp, cp, crossing) > 0 &&
        Orientation(cp, pp, crossing) > 0) {
        const TinIndex node = NodeCount() + 1;
        m_nodes.push_back({crossing.x, crossing.y, z, 0, c_crossingKind});
        m_leaving.push_back(0);
        SplitEdge(edge, node);
        RestoreDelaunay(node);
        return node;
    }
    const int32_t tag = EdgeTag(edge);
    Unconstrain(edge);
    const TinIndex node = InsertNode(crossing, z, 0, c_crossingKind);
    InsertSegment(p, node, tag, depth + 1);
    InsertSegment(node, q, tag, depth + 1);
    return node;
}

/// The triangles of a pseudo-polygon: the segment `from`->`to` and a chain of nodes to its left, from the end near
/// `from` to the end near `to`.
void Tin::TriangulateSide(TinIndex from, TinIndex to, std::span<const TinIndex> chain,
                          std::vector<std::array<TinIndex, 3>>& triangles) const {
    if (chain.empty())
        return;
    size_t apex = 0;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (IsInCircle(PointOf(from), PointOf(to), PointOf(chain[apex]), PointOf(chain[i])))
            apex = i;
    }
    TriangulateSide(from, chain[apex], chain.first(apex), triangles);
    TriangulateSide(chain[apex], to, chain.subspan(apex + 1), triangles);
    triangles.push_back({from, to, chain[apex]});
}

/// Puts new triangles in the place of old ones that cover the same region. The edges on the outline keep what they
/// carry, and each new triangle takes the tag of the old triangle that held its edge of the outline.
void Tin::Replace(std::span<const TinIndex> oldTriangles, std::span<const std::array<TinIndex, 3>> newTriangles) {
    m_sortedOld.assign(oldTriangles.begin(), oldTriangles.end());
    std::ranges::sort(m_sortedOld);
    m_rim.clear();
    for (TinIndex triangle : oldTriangles) {
        for (int position = 0; position < 3; ++position) {
            const TinIndex edge = EdgeOf(triangle, position), twin = Twin(edge);
            if (twin == 0 || !std::ranges::binary_search(m_sortedOld, TriangleOf(twin)))
                m_rim.push_back(
                    {KeyOf(From(edge), To(edge)), m_edges[edge], twin, m_types[edge], m_triangleTags[triangle]});
        }
    }
    std::ranges::sort(m_rim, {}, &RimEdge::key);
    const int32_t firstTag = m_triangleTags[oldTriangles.front()];

    m_newEdges.clear();
    for (size_t i = 0; i < newTriangles.size(); ++i) {
        TinIndex triangle = 0;
        if (i < oldTriangles.size()) {
            triangle = oldTriangles[i];
        } else {
            triangle = TriangleCount() + 1;
            m_edges.resize(m_edges.size() + 3);
            m_types.resize(m_types.size() + 3);
            m_triangleTags.push_back(0);
        }
        m_triangleTags[triangle] = firstTag;
        for (int position = 0; position < 3; ++position) {
            const TinIndex edge = EdgeOf(triangle, position);
            const TinIndex a = newTriangles[i][position], b = newTriangles[i][(position + 1) % 3];
            m_edges[edge] = {a, 0};
            m_types[edge] = 0;
            m_leaving[a] = edge;
            m_newEdges.emplace_back(KeyOf(a, b), edge);
        }
        m_lastTriangle = triangle;
    }
    std::ranges::sort(m_newEdges);
    for (const auto& [key, edge] : m_newEdges) {
        const auto rim = std::ranges::lower_bound(m_rim, key, {}, &RimEdge::key);
        if (rim != m_rim.end() && rim->key == key) {
            m_edges[edge] = {rim->outside.from, rim->outer, rim->outside.tag, rim->outside.value};
            m_types[edge] = rim->type;
            if (rim->outer > 0)
                m_edges[rim->outer].twin = edge;
            m_triangleTags[TriangleOf(edge)] = rim->triangleTag;
        } else {
            const uint64_t reverse = (key << 32) | (key >> 32);
            const auto twin = std::ranges::lower_bound(m_newEdges, std::pair(reverse, TinIndex{0}));
            m_edges[edge].twin = twin->second;
        }
    }
}

void Tin::Constrain(TinIndex edge, int32_t tag) {
    for (TinIndex side : {edge, Twin(edge)}) {
        if (side > 0) {
            m_types[side] = 1;
            m_edges[side].tag = tag;
        }
    }
}

void Tin::Unconstrain(TinIndex edge) {
    for (TinIndex side : {edge, Twin(edge)}) {
        if (side > 0) {
            m_types[side] = 0;
            m_edges[side].tag = 0;
        }
    }
}

/// The constrained edges that lead from one node of an inserted segment to the other.
std::vector<TinIndex> Tin::ChainBetween(TinIndex from, TinIndex to) const {
    std::vector<TinIndex> chain;
    for (TinIndex node = from, steps = 0; node != to && steps < EdgeCount(); ++steps) {
        const WKSPoint wanted = PointOf(to) - PointOf(node);
        TinIndex best = 0;
        double bestCosine = 0.9;
        TinIndex edge = m_leaving[node];
        do {
            if (!IsConstrained(edge)) {
                edge = TurnWithin(edge);
                continue;
            }
            if (To(edge) == to) {
                best = edge;
                break;
            }
            const WKSPoint direction = PointOf(To(edge)) - PointOf(node);
            const double cosine = Dot(direction, wanted) / std::sqrt(Dot(direction, direction) * Dot(wanted, wanted));
            if (cosine > bestCosine)
                std::tie(best, bestCosine) = std::pair(edge, cosine);
            edge = TurnWithin(edge);
        } while (edge != m_leaving[node]);
        if (best == 0)
            return {};
        chain.push_back(best);
        node = To(best);
    }
    return chain;
}

// Nodes.

std::vector<TinIndex> Tin::EdgesAround(TinIndex node) const {
    TinIndex first = m_leaving[node];
    if (IsFrameNode(node)) {
        for (TinIndex edge = TurnAcross(first); edge != 0 && edge != m_leaving[node]; edge = TurnAcross(edge))
            first = edge;
    }
    std::vector<TinIndex> edges;
    TinIndex edge = first;
    do {
        edges.push_back(edge);
        edge = TurnWithin(edge);
    } while (edge != 0 && edge != first);
    return edges;
}

std::vector<TinIndex> Tin::TrianglesAround(TinIndex node) const {
    std::vector<TinIndex> triangles = EdgesAround(node);
    for (TinIndex& edge : triangles)
        edge = TriangleOf(edge);
    return triangles;
}

int Tin::ConstrainedEdgesAt(TinIndex node) const {
    return static_cast<int>(
        std::ranges::count_if(EdgesAround(node), [&](TinIndex edge) { return IsConstrained(edge); }));
}

// Edges.

void Tin::SetEdgeValue(TinIndex edge, int32_t value) {
    m_edges[edge].value = value;
    if (Twin(edge) > 0)
        m_edges[Twin(edge)].value = value;
}

double Tin::EdgeLength(TinIndex edge) const {
    return Distance(PointOf(From(edge)), PointOf(To(edge)));
}

double Tin::EdgeDirection(TinIndex edge) const {
    const WKSPoint d = PointOf(To(edge)) - PointOf(From(edge));
    const double degrees = std::atan2(d.y, d.x) * 180 / std::numbers::pi;
    return degrees < 0 ? degrees + 360 : degrees;
}

TinIndex Tin::FindEdge(TinIndex from, TinIndex to) const {
    const TinIndex first = m_leaving[from];
    TinIndex edge = first;
    do {
        if (To(edge) == to)
            return edge;
        edge = TurnWithin(edge);
    } while (edge != 0 && edge != first);
    if (edge == 0) {
        for (edge = TurnAcross(first); edge != 0; edge = TurnAcross(edge)) {
            if (To(edge) == to)
                return edge;
        }
    }
    return 0;
}

// Triangles.

double Tin::TriangleArea(TinIndex triangle) const {
    const WKSPoint a = PointOf(NodeOf(triangle, 0));
    return Cross(PointOf(NodeOf(triangle, 1)) - a, PointOf(NodeOf(triangle, 2)) - a) / 2;
}

Tin::Circle Tin::Circumcircle(TinIndex triangle) const {
    const WKSPoint a = PointOf(NodeOf(triangle, 0));
    const WKSPoint b = PointOf(NodeOf(triangle, 1)) - a, c = PointOf(NodeOf(triangle, 2)) - a;
    const double d = 2 * Cross(b, c);
    const WKSPoint center{(c.y * Dot(b, b) - b.y * Dot(c, c)) / d, (b.x * Dot(c, c) - c.x * Dot(b, b)) / d};
    return {a + center, std::sqrt(Dot(center, center))};
}

WKSPoint Tin::Centroid(TinIndex triangle) const {
    return (PointOf(NodeOf(triangle, 0)) + PointOf(NodeOf(triangle, 1)) + PointOf(NodeOf(triangle, 2))) * (1.0 / 3);
}

bool Tin::IsInsideDataArea(TinIndex triangle) const {
    return !IsFrameNode(NodeOf(triangle, 0)) && !IsFrameNode(NodeOf(triangle, 1)) && !IsFrameNode(NodeOf(triangle, 2));
}

int Tin::ConstrainedEdgeCount(TinIndex triangle) const {
    return IsConstrained(EdgeOf(triangle, 0)) + IsConstrained(EdgeOf(triangle, 1)) + IsConstrained(EdgeOf(triangle, 2));
}

std::vector<uint8_t> Tin::SliversAlongOutline(double tolerance) const {
    std::vector<uint8_t> slivers(TriangleCount() + 1, 0);
    if (!(tolerance > 0))
        return slivers;
    const double squared = tolerance * tolerance;
    // An edge into a triangle of the data area, and the stretch of the outline that the slivers beyond it lie along.
    struct Step {
        TinIndex edge;
        WKSPoint from, to;
    };
    std::vector<Step> pending;
    for (TinIndex corner = 1; corner <= 4; ++corner) {
        for (TinIndex triangle : TrianglesAround(corner)) {
            for (int position = 0; position < 3; ++position) {
                const TinIndex edge = EdgeOf(triangle, position), twin = Twin(edge);
                if (twin > 0 && !IsConstrained(edge) && IsEdgeInsideDataArea(twin))
                    pending.push_back({twin, PointOf(From(twin)), PointOf(To(twin))});
            }
        }
    }
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const TinIndex triangle = TriangleOf(step.edge);
        const TinIndex next = NextInTriangle(step.edge), previous = PreviousInTriangle(step.edge);
        const WKSPoint apex = PointOf(To(next));
        if (slivers[triangle] || SquaredDistanceToSegment(step.from, step.to, apex) > squared ||
            SquaredDistance(step.from, apex) <= squared || SquaredDistance(step.to, apex) <= squared)
            continue;
        slivers[triangle] = 1;
        for (TinIndex side : {next, previous}) {
            if (!IsConstrained(side) && Twin(side) > 0 && IsEdgeInsideDataArea(Twin(side)))
                pending.push_back({Twin(side), step.from, step.to});
        }
    }
    return slivers;
}

// Queries.

TinIndex Tin::TriangleAt(WKSPoint point, TinIndex near) const {
    if (!IsFinite(point) || !m_frame.Contains(point))
        return 0;
    return Locate(point, near != 0 ? near : m_lastTriangle);
}

std::vector<TinIndex> Tin::FloodWithinConstraints(TinIndex seed) const {
    std::vector<uint8_t> seen(TriangleCount() + 1, 0);
    return FloodWithinConstraints(seed, seen);
}

std::vector<TinIndex> Tin::FloodWithinConstraints(TinIndex seed, std::vector<uint8_t>& seen) const {
    std::vector<TinIndex> region{seed};
    seen[seed] = 1;
    for (size_t i = 0; i < region.size(); ++i) {
        for (int position = 0; position < 3; ++position) {
            const TinIndex edge = EdgeOf(region[i], position);
            if (IsConstrained(edge) || Twin(edge) <= 0)
                continue;
            if (uint8_t& reached = seen[TriangleOf(Twin(edge))]; !reached) {
                reached = 1;
                region.push_back(TriangleOf(Twin(edge)));
            }
        }
    }
    return region;
}

Tin::Region Tin::RegionAround(TinIndex seed, int32_t lowest, int32_t highest) const {
    const auto accepts = [&](TinIndex triangle) {
        return m_triangleTags[triangle] >= lowest && m_triangleTags[triangle] <= highest;
    };
    Region region;
    if (!accepts(seed))
        return region;
    std::unordered_set<TinIndex> members{seed};
    region.triangles.push_back(seed);
    for (size_t i = 0; i < region.triangles.size(); ++i) {
        for (int position = 0; position < 3; ++position) {
            const TinIndex across = TriangleAcross(EdgeOf(region.triangles[i], position));
            if (across > 0 && accepts(across) && members.insert(across).second)
                region.triangles.push_back(across);
        }
    }
    const auto onOutline = [&](TinIndex edge) { return Twin(edge) == 0 || !members.contains(TriangleOf(Twin(edge))); };
    std::vector<TinIndex> outline;
    for (TinIndex triangle : region.triangles) {
        for (int position = 0; position < 3; ++position) {
            if (onOutline(EdgeOf(triangle, position)))
                outline.push_back(EdgeOf(triangle, position));
        }
    }
    std::unordered_set<TinIndex> traced;
    std::vector<TinIndex> chain;
    std::unordered_map<TinIndex, size_t> leaving;
    for (TinIndex first : outline) {
        if (traced.contains(first))
            continue;
        // The trace keeps to the triangles round each node that it passes, so where the region meets itself at a
        // node (a hole that reaches the outline there, or two holes that meet) it runs on into the other ring. Each
        // time it comes back to a node that it has left, the loop since then is a ring of its own; so no ring passes
        // a node twice.
        chain.clear();
        leaving.clear();
        TinIndex edge = first;
        size_t steps = 0;
        do {
            leaving[From(edge)] = chain.size();
            chain.push_back(edge);
            traced.insert(edge);
            if (const auto back = leaving.find(To(edge)); back != leaving.end()) {
                const auto loop = chain.begin() + static_cast<std::ptrdiff_t>(back->second);
                for (auto at = loop; at != chain.end(); ++at)
                    leaving.erase(From(*at));
                region.rings.emplace_back(loop, chain.end());
                chain.erase(loop, chain.end());
            }
            // The next edge of the outline clockwise about the end of this one.
            edge = NextInTriangle(edge);
            while (!onOutline(edge))
                edge = TurnAcross(edge);
        } while (edge != first && ++steps <= outline.size());
        if (!chain.empty())
            region.rings.push_back(chain);
    }
    return region;
}

std::vector<TinIndex> Tin::TrianglesIn(const WKSEnvelope& envelope) const {
    const WKSEnvelope window = envelope.Intersection(m_frame);
    if (window.IsEmpty())
        return {};
    const TinIndex seed = TriangleAt(window.Center());
    if (seed == 0)
        return {};
    std::vector<TinIndex> found{seed};
    std::unordered_set<TinIndex> seen{seed};
    for (size_t i = 0; i < found.size(); ++i) {
        for (int position = 0; position < 3; ++position) {
            const TinIndex edge = EdgeOf(found[i], position);
            if (Twin(edge) > 0 && SegmentIntersects(PointOf(From(edge)), PointOf(To(edge)), window) &&
                seen.insert(TriangleOf(Twin(edge))).second)
                found.push_back(TriangleOf(Twin(edge)));
        }
    }
    return found;
}

}  // namespace kessaline
