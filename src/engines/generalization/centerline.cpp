#include "engines/generalization/centerline.h"

#include <limits>

#include "platform/error.h"

namespace kessaline {

const Field c_lineType{.name = "LnType", .type = FieldType::Integer};
const Field c_leftLineFid{.name = "LeftLn_FID", .type = FieldType::Integer};
const Field c_rightLineFid{.name = "RightLn_FID", .type = FieldType::Integer};

namespace {

/// Triangles enclosed by the lines carry this tag.
constexpr int32_t c_enclosed = -1;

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
