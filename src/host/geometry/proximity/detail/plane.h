#pragma once

#include "host/geometry/predicates.h"
#include "host/geometry/proximity/detail/box_tree.h"
#include "host/geometry/proximity/distance.h"

namespace kessaline::proximity {

/// The space of planar distances. `Globe` has the same members, which are all that `Outline` knows of either.
class Plane {
public:
    using Bounds = Box<2>;

    /// A straight segment; a point is one without length.
    struct Edge {
        WKSPoint from, to;
        /// Whether it is the first of a path, or a point.
        bool startsPart = false;

        Box<2> Bounds() const {
            return {{std::min(from.x, to.x), std::min(from.y, to.y)}, {std::max(from.x, to.x), std::max(from.y, to.y)}};
        }
        WKSPoint Start() const { return from; }
    };

    /// Leads from the start of an edge to where no polygon reaches.
    class Ray {
    public:
        explicit Ray(const Edge& edge) : m_start(edge.from) {}

        bool MayMeet(const Bounds& box) const {
            return box.low[1] <= m_start.y && m_start.y <= box.high[1] && m_start.x <= box.high[0];
        }
        bool Crosses(const Edge& edge) const {
            const bool rises = edge.to.y > m_start.y;
            if ((edge.from.y > m_start.y) == rises)
                return false;
            // An edge that spans the start's height wholly on one side of it meets the ray there or not at all.
            if (edge.from.x > m_start.x && edge.to.x > m_start.x)
                return true;
            if (edge.from.x < m_start.x && edge.to.x < m_start.x)
                return false;
            return Orientation(edge.from, edge.to, m_start) == (rises ? 1 : -1);
        }

    private:
        WKSPoint m_start;
    };

    std::vector<Edge> EdgesOf(const Geometry& shape) const;
    bool SurroundsEndOfRays(std::span<const Edge>) const { return false; }
    /// Widens the bounds of a polygon's edges to those of its inside, of which `contains(edge)` tells.
    void IncludeInside(Bounds&, const auto& /*contains*/) const {}

    /// Nothing in the two boxes is nearer than this.
    double LeastDistance(const Bounds& a, const Bounds& b) const { return a.GapTo(b); }
    /// Need not be exact beyond `limit`. It leaves the angle to `Complete`, which only the nearest pair needs.
    Separation Between(const Edge& a, const Edge& b, double limit) const;
    Separation Complete(Separation separation) const;
};

/// Calls `visit(from, to, startsPart)` for each segment, and with equal ends for each point that stands alone. Open
/// rings are closed, and vertices that are not finite are passed over.
template <class Visit>
void ForEachEdge(const Geometry& shape, Visit&& visit) {
    const auto follow = [&](std::span<const WKSPoint> path) {
        const WKSPoint *first = nullptr, *last = nullptr;
        bool startsPart = true;
        for (const WKSPoint& point : path) {
            if (!IsFinite(point))
                continue;
            if (last && *last != point)
                visit(*last, point, std::exchange(startsPart, false));
            last = &point;
            first = first ? first : last;
        }
        if (first && (startsPart || (shape.Type() == GeometryType::Polygon && *last != *first)))
            visit(*last, *first, startsPart);
    };
    for (size_t path = 0; path < shape.PathCount(); ++path)
        follow(shape.PathXY(path));
    for (size_t i = 0; i < shape.VertexCount() && shape.PathCount() == 0; ++i)
        follow(shape.XY().subspan(i, 1));
}

}  // namespace kessaline::proximity
