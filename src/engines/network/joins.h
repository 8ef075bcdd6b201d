#pragma once

#include <unordered_map>

#include "host/geometry/geometry.h"
#include "platform/string.h"

/// What building and rejoining a network share: finding places near a point, and where a place lies along a path.
namespace kessaline::network {

/// Points by square cells, for finding those near a place.
class PointGrid {
public:
    explicit PointGrid(double cell) : m_cell(cell) {}

    void Add(WKSPoint point, int id) { m_cells[Key(Cell(point.x), Cell(point.y))].push_back({point, id}); }

    /// Calls `visit(id, point)` for every point of the cells that the box meets.
    template <class Visit>
    void Within(const WKSEnvelope& box, Visit&& visit) const {
        const double columns = static_cast<double>(Cell(box.xMax) - Cell(box.xMin) + 1),
                     rows = static_cast<double>(Cell(box.yMax) - Cell(box.yMin) + 1);
        // A box of more cells than are filled is answered from the filled ones.
        if (columns * rows > static_cast<double>(m_cells.size())) {
            for (const auto& [key, points] : m_cells) {
                for (const auto& [point, id] : points) {
                    if (point.x >= box.xMin - m_cell && point.x <= box.xMax + m_cell && point.y >= box.yMin - m_cell &&
                        point.y <= box.yMax + m_cell)
                        visit(id, point);
                }
            }
            return;
        }
        for (int64_t x = Cell(box.xMin); x <= Cell(box.xMax); ++x) {
            for (int64_t y = Cell(box.yMin); y <= Cell(box.yMax); ++y) {
                const auto found = m_cells.find(Key(x, y));
                if (found == m_cells.end())
                    continue;
                for (const auto& [point, id] : found->second)
                    visit(id, point);
            }
        }
    }

    /// The nearest point within the distance that `admits(id)`, lowest id among equals; -1 when there is none.
    int Nearest(WKSPoint point, double distance) const {
        return Nearest(point, distance, [](int) { return true; });
    }
    template <class Admits>
    int Nearest(WKSPoint point, double distance, Admits&& admits) const {
        int best = -1;
        double bestDistance = distance * distance;
        Within({point.x - distance, point.y - distance, point.x + distance, point.y + distance},
               [&](int id, WKSPoint other) {
                   if (!admits(id))
                       return;
                   const double dx = other.x - point.x, dy = other.y - point.y, d = dx * dx + dy * dy;
                   if (d < bestDistance || (d == bestDistance && (best < 0 || id < best)))
                       best = id, bestDistance = d;
               });
        return best;
    }

private:
    int64_t Cell(double value) const { return static_cast<int64_t>(std::floor(value / m_cell)); }
    static uint64_t Key(int64_t x, int64_t y) {
        return (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(y);
    }

    double m_cell;
    std::unordered_map<uint64_t, std::vector<std::pair<WKSPoint, int>>> m_cells;
};

/// Where a place lies along a path, as a distance from its start; none when it is farther than the tolerance.
inline std::optional<double> AlongPath(std::span<const WKSPoint> path, WKSPoint point, double tolerance) {
    double along = 0;
    std::optional<double> best;
    double bestDistance = tolerance * tolerance;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const WKSPoint a = path[i], b = path[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy, length = std::sqrt(length2);
        const double t =
            length2 > 0 ? std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
        const double px = a.x + t * dx - point.x, py = a.y + t * dy - point.y, d = px * px + py * py;
        if (d <= bestDistance)
            bestDistance = d, best = along + t * length;
        along += length;
    }
    return best;
}

/// What is wrong with an edge's shape, if anything: one that is empty, of several parts or of no length takes no part.
/// Every way of building a network asks this of each line, and snapping never leaves a line that it would refuse.
inline std::optional<String> EdgeProblem(const Geometry& shape) {
    if (shape.IsEmpty())
        return String("The edge feature has no shape.");
    if (shape.PathCount() > 1)
        return String("The edge feature has several parts.");
    if (shape.Length() <= 0)
        return String("The edge feature has no length.");
    return std::nullopt;
}

}  // namespace kessaline::network
