#include "engines/generalization/centerline.h"

#include <limits>

#include "platform/error.h"

namespace kessaline {

const Field c_lineType{.name = "LnType", .type = FieldType::Integer};
const Field c_leftLineFid{.name = "LeftLn_FID", .type = FieldType::Integer};
const Field c_rightLineFid{.name = "RightLn_FID", .type = FieldType::Integer};

namespace {

/// Triangles enclosed by the lines carry this tag, and those of open space wider than the maximum width the next.
constexpr int32_t c_enclosed = -1, c_wideGap = -2;

/// Whether two side segments face each other: a point of one has its foot on the other, nearer than `limit` (the
/// last try, an end of the first within the second, takes no distance). `distance` is that of the last foot tried.
bool SidesFace(WKSPoint a0, WKSPoint a1, WKSPoint b0, WKSPoint b1, double limit, double& distance) {
    const auto foot = [&](WKSPoint from, WKSPoint to, WKSPoint point, double& position) {
        const WKSPoint along = to - from;
        const double squared = Dot(along, along);
        position = squared > 0 ? Dot(point - from, along) / squared : 0;
        distance = squared > 0 ? std::abs(Cross(along, point - from)) / std::sqrt(squared) : Distance(from, point);
    };
    double position = 0;
    for (const auto& [from, to, point] : {std::tuple(a0, a1, b0), std::tuple(a0, a1, b1), std::tuple(b0, b1, a0)}) {
        foot(from, to, point, position);
        if (position >= 0 && position <= 1)
            return distance < limit;
    }
    foot(b0, b1, a1, position);
    return position > 0 && position < 1;
}

}  // namespace

CenterlineTracer::CenterlineTracer(std::span<const SideLine> lines, double maximumWidth, double minimumWidth,
                                   bool keepZ)
    : m_maximumWidth(maximumWidth), m_minimumWidth(minimumWidth), m_keepZ(keepZ) {
    WKSEnvelope envelope;
    for (const SideLine& line : lines)
        envelope.Include(line.shape.Envelope());
    m_tin.emplace(envelope);
    // All vertices first, in an order that keeps the work short, then the segments between them.
    std::vector<WKSPoint> points;
    std::vector<double> heights;
    for (const SideLine& line : lines) {
        if (line.oid < 0 || line.oid > std::numeric_limits<int32_t>::max())
            throw Error(Format("The object id {} is too large for the fields of the centre lines.", line.oid));
        points.insert(points.end(), line.shape.XY().begin(), line.shape.XY().end());
        for (size_t i = 0; i < line.shape.VertexCount(); ++i)
            heights.push_back(line.shape.HasZ() && std::isfinite(line.shape.Z()[i]) ? line.shape.Z()[i] : 0.0);
    }
    const std::vector<TinIndex> nodes = m_tin->AddPoints(points, heights, 0);
    size_t next = 0;
    for (const SideLine& line : lines) {
        for (size_t path = 0; path < line.shape.PathCount(); ++path) {
            const PathRange range = line.shape.Path(path);
            for (size_t i = range.begin + 1; i < range.end; ++i)
                m_tin->AddConstraint(nodes[next + i - 1], nodes[next + i], static_cast<int32_t>(line.oid));
        }
        next += line.shape.VertexCount();
    }
    MarkEnclosedAreas();
    MarkWideGaps();
}

/// The regions that the lines close all round, which never reach the frame.
void CenterlineTracer::MarkEnclosedAreas() {
    std::vector<uint8_t> seen(m_tin->TriangleCount() + 1, 0);
    for (TinIndex seed = 1; seed <= m_tin->TriangleCount(); ++seed) {
        if (seen[seed] || !m_tin->IsInsideDataArea(seed))
            continue;
        const std::vector<TinIndex> region = m_tin->FloodWithinConstraints(seed);
        bool enclosed = true;
        for (TinIndex triangle : region) {
            seen[triangle] = 1;
            enclosed = enclosed && m_tin->IsInsideDataArea(triangle);
        }
        if (enclosed) {
            for (TinIndex triangle : region)
                m_tin->SetTriangleTag(triangle, c_enclosed);
        }
    }
}

// Wide gaps.

/// From every long open edge of the data's outline inwards.
void CenterlineTracer::MarkWideGaps() {
    std::vector<uint8_t> inRegion(m_tin->TriangleCount() + 1, 0);
    for (TinIndex corner = 1; corner <= 4; ++corner) {
        for (TinIndex triangle : m_tin->TrianglesAround(corner)) {
            for (int k = 0; k < 3; ++k) {
                const TinIndex edge = Tin::EdgeOf(triangle, k), twin = m_tin->Twin(edge);
                // A triangle that an earlier region took lies in open space that has been grown through already.
                if (twin <= 0 || m_tin->EdgeType(edge) != 0 || !m_tin->IsEdgeInsideDataArea(twin) ||
                    !(m_tin->EdgeLength(edge) > m_maximumWidth) ||
                    m_tin->TriangleTag(Tin::TriangleOf(twin)) == c_wideGap)
                    continue;
                for (TinIndex member : GrowWideRegion(twin, inRegion)) {
                    m_tin->SetTriangleTag(member, c_wideGap);
                    inRegion[member] = 0;
                }
            }
        }
    }
}

/// Breadth first from the start edge's triangle, a frontier of edges at a time.
std::vector<TinIndex> CenterlineTracer::GrowWideRegion(TinIndex start, std::vector<uint8_t>& inRegion) {
    std::vector<TinIndex> region{Tin::TriangleOf(start)}, frontier, nextFrontier, added;
    inRegion[region.front()] = 1;
    for (TinIndex edge : {Tin::NextInTriangle(start), Tin::PreviousInTriangle(start)}) {
        if (!m_tin->IsConstrained(edge))
            frontier.push_back(edge);
    }
    while (true) {
        size_t count = 0;
        for (TinIndex edge : frontier) {
            if (m_tin->IsConstrained(edge))
                continue;
            ExtendWideRegion(edge, nextFrontier, inRegion, added);
            region.insert(region.end(), added.begin(), added.end());
            count += added.size();
            added.clear();
        }
        if (nextFrontier.empty() || count == 0)
            break;
        frontier = std::exchange(nextFrontier, {});
    }
    return region;
}

/// One step from a frontier edge: into an open triangle, which leads on; or along a sleeve of triangles with one
/// constrained edge each, until it ends or narrows to a true pair of lines.
void CenterlineTracer::ExtendWideRegion(TinIndex frontier, std::vector<TinIndex>& nextFrontier,
                                        std::vector<uint8_t>& inRegion, std::vector<TinIndex>& added) {
    TinIndex edge = frontier;
    // A sleeve that comes round in a ring would lead on for ever.
    for (TinIndex steps = 0; steps <= m_tin->TriangleCount(); ++steps) {
        const TinIndex across = m_tin->TriangleAcross(edge);
        if (across == 0 || !m_tin->IsInsideDataArea(across))
            return;
        const int constrained = m_tin->ConstrainedEdgeCount(across);
        if (constrained == 0) {
            if (inRegion[across])
                return;
            const TinIndex twin = m_tin->Twin(edge);
            nextFrontier.push_back(Tin::NextInTriangle(twin));
            nextFrontier.push_back(Tin::PreviousInTriangle(twin));
            inRegion[across] = 1;
            added.push_back(across);
            return;
        }
        if (constrained >= 2) {
            added.push_back(across);
            return;
        }
        TinIndex sideA = 0, sideB = 0;
        double width = 0;
        if (m_tin->EdgeLength(edge) < 1.5 * m_maximumWidth && MeasureSleeveWidth(edge, sideA, sideB, width)) {
            if (IsSideEnclosed(sideA, sideB))
                return;
            if (SideLineReachesEnclosedArea(sideA, sideB)) {
                TagSideLineTriangles(sideA, sideB);
                return;
            }
            if (IsSleeveWidening(sideA, sideB))
                return;
        }
        const TinIndex first = Tin::NextInTriangle(m_tin->Twin(edge)), second = Tin::NextInTriangle(first);
        edge = m_tin->EdgeType(first) == 0 ? first : second;
        added.push_back(across);
    }
}

bool CenterlineTracer::MeasureSleeveWidth(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double& width) const {
    sideA = TurnToConstrainedEdge(edge, false);
    sideB = m_tin->Twin(edge) > 0 ? TurnToConstrainedEdge(m_tin->Twin(edge), true) : 0;
    if (sideA != 0 && sideB != 0 && std::abs(EdgeDirectionDifference(sideA, sideB)) < 10) {
        const auto point = [&](TinIndex node) { return m_tin->PointOf(node); };
        return SidesFace(point(m_tin->From(sideA)), point(m_tin->To(sideA)), point(m_tin->From(sideB)),
                         point(m_tin->To(sideB)), m_maximumWidth, width);
    }
    const TinIndex across = m_tin->TriangleAcross(edge);
    if (across != 0 && m_tin->ConstrainedEdgeCount(across) == 1) {
        TinIndex side = Tin::EdgeOf(across, 0);
        while (!m_tin->IsConstrained(side))
            side = Tin::NextInTriangle(side);
        width = 2 * m_tin->TriangleArea(across) / m_tin->EdgeLength(side);
    } else {
        width = m_tin->EdgeLength(edge);
    }
    return false;
}

bool CenterlineTracer::IsSideEnclosed(TinIndex sideA, TinIndex sideB) const {
    const TinIndex across = m_tin->TriangleAcross(sideA);
    return (across != 0 && m_tin->TriangleTag(across) == c_enclosed) ||
           m_tin->TriangleTag(Tin::TriangleOf(sideB)) == c_enclosed;
}

/// Follows each side along its line through vertices where only that line passes, for an enclosed area that it
/// borders on the sleeve's side.
bool CenterlineTracer::SideLineReachesEnclosedArea(TinIndex sideA, TinIndex sideB) const {
    const TinIndex startA = sideA;
    for (TinIndex a = sideA; m_tin->ConstrainedEdgesAt(m_tin->To(a)) == 2;) {
        a = TurnFromTwinToConstrainedEdge(a, false);
        if (a == m_tin->Twin(sideB))
            return false;
        if (a == 0 || a == startA)
            break;
        const TinIndex across = m_tin->TriangleAcross(a);
        if (across != 0 && m_tin->ConstrainedEdgeCount(across) == 1) {
            const TinIndex beyond = m_tin->TurnAcross(a);
            if (beyond != 0 && m_tin->IsEdgeInsideDataArea(beyond)) {
                const TinIndex next = TurnFromTwinToConstrainedEdge(beyond, false);
                const TinIndex far = next != 0 ? m_tin->TriangleAcross(next) : 0;
                if (far != 0 && m_tin->TriangleTag(far) == c_enclosed)
                    return true;
            }
        }
    }
    const TinIndex startB = sideB;
    for (TinIndex b = sideB; m_tin->ConstrainedEdgesAt(m_tin->To(b)) == 2;) {
        const TinIndex next = TurnFromTwinToConstrainedEdge(b, true);
        if (next == 0 || next == m_tin->Twin(sideA) || next == startB)
            return false;
        if (m_tin->ConstrainedEdgeCount(Tin::TriangleOf(next)) == 1) {
            const TinIndex bound = TurnToConstrainedEdge(Tin::NextInTriangle(next), true);
            if (bound != 0 && m_tin->TriangleTag(Tin::TriangleOf(bound)) == c_enclosed)
                return true;
        }
        b = next;
    }
    return false;
}

void CenterlineTracer::TagSideLineTriangles(TinIndex sideA, TinIndex sideB) {
    const TinIndex startA = sideA;
    for (TinIndex a = sideA; m_tin->ConstrainedEdgesAt(m_tin->To(a)) == 2;) {
        a = TurnFromTwinToConstrainedEdge(a, false);
        if (a == m_tin->Twin(sideB))
            return;
        if (a == 0 || a == startA)
            break;
        m_tin->SetTriangleTag(Tin::TriangleOf(a), c_wideGap);
    }
    const TinIndex startB = sideB;
    for (TinIndex b = sideB; m_tin->ConstrainedEdgesAt(m_tin->To(b)) == 2;) {
        b = TurnFromTwinToConstrainedEdge(b, true);
        if (b == 0 || b == m_tin->Twin(sideA) || b == startB)
            return;
        if (const TinIndex across = m_tin->TriangleAcross(b))
            m_tin->SetTriangleTag(across, c_wideGap);
    }
}

/// Whether the sleeve opens out past its sides: the triangles beyond them are much larger than those within, or an
/// edge square to a side line reaches far beyond the sleeve's height.
bool CenterlineTracer::IsSleeveWidening(TinIndex sideA, TinIndex sideB) const {
    const auto area = [&](TinIndex triangle) { return triangle != 0 ? m_tin->TriangleArea(triangle) : 0.0; };
    const double inA = area(Tin::TriangleOf(sideA)), beyondA = area(m_tin->TriangleAcross(sideA));
    const double inB = area(Tin::TriangleOf(sideB)), beyondB = area(m_tin->TriangleAcross(sideB));
    if (inA == 0 || beyondB == 0)
        return false;
    const double height = 2 * inA / m_tin->EdgeLength(sideA), r1 = beyondA / inA, r2 = inB / beyondB;
    if ((r1 > 2.0 && r2 > 2.0) || (r1 > 5.0 && r2 > 1.0) || (r1 > 1.0 && r2 > 5.0))
        return true;
    const bool fromA = r2 > r1;
    const TinIndex reference = fromA ? sideA : sideB, start = m_tin->Twin(reference);
    double best = 90, found = 0;
    for (TinIndex g = start, steps = 0; g != 0 && steps < m_tin->EdgeCount(); ++steps) {
        g = fromA ? m_tin->TurnWithin(g) : m_tin->TurnAcross(g);
        if (g == 0 || g == start)
            break;
        if (const double deviation = std::abs(std::abs(EdgeDirectionDifference(reference, g)) - 90); deviation < best) {
            best = deviation;
            found = m_tin->EdgeLength(g);
        }
        if (m_tin->IsConstrained(g))
            break;
    }
    return found > 2 * height;
}

TinIndex CenterlineTracer::TurnToConstrainedEdge(TinIndex edge, bool within, int* steps) const {
    int turns = 0;
    for (TinIndex current = edge; turns < m_tin->EdgeCount();) {
        current = within ? m_tin->TurnWithin(current) : m_tin->TurnAcross(current);
        ++turns;
        if (current == 0 || current == edge)
            break;
        if (m_tin->IsConstrained(current)) {
            if (steps)
                *steps = turns;
            return current;
        }
    }
    if (steps)
        *steps = turns;
    return 0;
}

TinIndex CenterlineTracer::TurnFromTwinToConstrainedEdge(TinIndex edge, bool within) const {
    const TinIndex twin = m_tin->Twin(edge);
    return twin > 0 ? TurnToConstrainedEdge(twin, within) : 0;
}

double CenterlineTracer::EdgeDirectionDifference(TinIndex a, TinIndex b) const {
    double difference = m_tin->EdgeDirection(b) - m_tin->EdgeDirection(a);
    if (difference > 180)
        difference -= 360;
    else if (difference < -180)
        difference += 360;
    return difference;
}

int32_t CenterlineTracer::LineOf(TinIndex node) const {
    const TinIndex first = m_tin->EdgeFrom(node);
    TinIndex edge = first;
    do {
        if (m_tin->IsConstrained(edge))
            return m_tin->EdgeTag(edge);
        edge = m_tin->TurnWithin(edge);
    } while (edge != 0 && edge != first);
    return -1;
}

/// A triangle between two lines: one edge on the one, the opposite corner on the other, and of a width between the
/// limits over that edge.
bool CenterlineTracer::IsCorridor(TinIndex triangle) const {
    if (triangle == 0 || !m_tin->IsInsideDataArea(triangle) || m_tin->TriangleTag(triangle) != 0 ||
        m_tin->ConstrainedEdgeCount(triangle) != 1)
        return false;
    TinIndex side = Tin::EdgeOf(triangle, 0);
    while (!m_tin->IsConstrained(side))
        side = Tin::NextInTriangle(side);
    const int32_t apexLine = LineOf(m_tin->To(Tin::NextInTriangle(side)));
    if (apexLine < 0 || apexLine == m_tin->EdgeTag(side))
        return false;
    const double width = 2 * m_tin->TriangleArea(triangle) / m_tin->EdgeLength(side);
    return width <= m_maximumWidth && width >= m_minimumWidth;
}

Vertex CenterlineTracer::Midpoint(TinIndex edge) const {
    const Tin::Node &a = m_tin->NodeAt(m_tin->From(edge)), &b = m_tin->NodeAt(m_tin->To(edge));
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, m_keepZ ? (a.z + b.z) / 2 : c_nan};
}

void CenterlineTracer::Trace(const std::function<void(Centerline)>& take, const std::function<void()>& poll) {
    std::vector<uint8_t> used(m_tin->TriangleCount() + 1, 0);
    for (TinIndex triangle = 1; triangle <= m_tin->TriangleCount(); ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        if (used[triangle] || !IsCorridor(triangle))
            continue;
        // Back to the end of the chain, and then along it.
        TinIndex entering = 0, current = triangle;
        for (TinIndex steps = 0; steps < m_tin->TriangleCount(); ++steps) {
            TinIndex side = Tin::EdgeOf(current, 0);
            while (!m_tin->IsConstrained(side))
                side = Tin::NextInTriangle(side);
            const TinIndex exit =
                entering == Tin::NextInTriangle(side) ? Tin::PreviousInTriangle(side) : Tin::NextInTriangle(side);
            const TinIndex beyond = m_tin->TriangleAcross(exit);
            if (beyond == triangle || !IsCorridor(beyond)) {
                entering = exit;
                break;
            }
            entering = m_tin->Twin(exit);
            current = beyond;
        }
        TraceFrom(entering, used, take);
    }
}

/// From the crossing edge at one end of a chain, which belongs to the chain's first triangle.
void CenterlineTracer::TraceFrom(TinIndex entering, std::vector<uint8_t>& used,
                                 const std::function<void(Centerline)>& take) {
    Centerline line{.line = Geometry(GeometryType::Polyline, m_keepZ)};
    line.line.BeginPath();
    line.line.AddVertex(Midpoint(entering));
    const auto finish = [&] {
        if (line.line.VertexCount() >= 2 && line.line.Length() > 0)
            take(std::move(line));
    };
    for (TinIndex current = Tin::TriangleOf(entering); current != 0 && !used[current] && IsCorridor(current);) {
        used[current] = 1;
        TinIndex side = Tin::EdgeOf(current, 0);
        while (!m_tin->IsConstrained(side))
            side = Tin::NextInTriangle(side);
        // Along the constrained edge, its line is on the right; against it, on the left.
        const bool along = entering == Tin::PreviousInTriangle(side);
        const TinIndex exit = along ? Tin::NextInTriangle(side) : Tin::PreviousInTriangle(side);
        const int64_t onEdge = m_tin->EdgeTag(side), opposite = LineOf(m_tin->To(Tin::NextInTriangle(side)));
        const int64_t left = along ? opposite : onEdge, right = along ? onEdge : opposite;
        if (line.line.VertexCount() > 1 && (left != line.left || right != line.right)) {
            const Vertex start = Midpoint(entering);
            finish();
            line = Centerline{.line = Geometry(GeometryType::Polyline, m_keepZ)};
            line.line.BeginPath();
            line.line.AddVertex(start);
        }
        line.left = left;
        line.right = right;
        line.line.AddVertex(Midpoint(exit));
        entering = m_tin->Twin(exit);
        current = m_tin->TriangleAcross(exit);
    }
    finish();
}

}  // namespace kessaline
