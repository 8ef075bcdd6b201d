#include "host/geometry/voronoi.h"

#include <array>

#include "host/geometry/circular_arc.h"
#include "host/geometry/hull.h"
#include "host/geometry/predicates.h"

namespace kessaline {
namespace {

/// Where many cells almost meet in one point, rounding can put corners out of turn. The hull then mends the ring.
Geometry ConvexPolygon(std::span<const WKSPoint> ring) {
    const size_t count = ring.size();
    const auto turnsRight = [&](size_t i) {
        return Orientation(ring[i], ring[(i + 1) % count], ring[(i + 2) % count]) < 0;
    };
    if (count >= 3 && std::ranges::all_of(std::views::iota(size_t{0}, count), turnsRight))
        return Geometry::Polygon(ring);
    Geometry hull = count >= 3 ? ConvexHull(Geometry::Line(ring)) : Geometry();
    return hull.Type() == GeometryType::Polygon ? hull : Geometry(GeometryType::Polygon);
}

/// A convex polygon around a site that shrinks as other sites claim their halves of the plane.
class Cell {
public:
    Cell(std::span<const WKSPoint> sites, size_t site, const WKSEnvelope& bounds)
        : m_sites(sites), m_site(site), m_bounds(bounds) {
        const WKSPoint low = WKSPoint{bounds.xMin, bounds.yMin} - Site(),
                       high = WKSPoint{bounds.xMax, bounds.yMax} - Site();
        m_corners = {{low, c_left}, {{low.x, high.y}, c_top}, {high, c_right}, {{high.x, low.y}, c_bottom}};
    }

    WKSPoint Site() const { return m_sites[m_site]; }

    /// Takes away what is nearer to the other site than to the cell's own.
    void CutBy(size_t other) {
        const WKSPoint towards = m_sites[other] - Site();
        const auto excess = [&](const Corner& corner) {
            return Dot(corner.offset, towards) - Dot(towards, towards) / 2;
        };
        m_kept.clear();
        for (size_t i = 0; i < m_corners.size(); ++i) {
            const Corner &from = m_corners[i], &to = m_corners[(i + 1) % m_corners.size()];
            const double before = excess(from), after = excess(to);
            if (before <= 0)
                m_kept.push_back(from);
            if ((before > 0) != (after > 0)) {
                const WKSPoint crossing = from.offset + (to.offset - from.offset) * (before / (before - after));
                m_kept.push_back({crossing, before > 0 ? from.edge : static_cast<int64_t>(other)});
            }
        }
        std::swap(m_corners, m_kept);
    }

    Geometry Polygon() const {
        const double noise = 1e-14 * (std::abs(Site().x) + std::abs(Site().y) + 2 * Radius());
        std::vector<WKSPoint> ring;
        for (size_t i = 0; i < m_corners.size(); ++i) {
            const WKSPoint rough = Site() + m_corners[i].offset;
            const WKSPoint shared =
                Meeting(m_corners[(i + m_corners.size() - 1) % m_corners.size()].edge, m_corners[i].edge);
            const WKSPoint point = Distance(rough, shared) <= 1e4 * noise ? shared : rough;
            // Where four sites lie on a circle, rounding leaves an edge without length.
            if (ring.empty() || (Distance(point, ring.back()) > noise && Distance(point, ring.front()) > noise))
                ring.push_back(point);
        }
        return ConvexPolygon(ring);
    }

private:
    /// An edge is named by the site on its other side, or by the side of the bounds.
    static constexpr int64_t c_left = -1, c_right = -2, c_bottom = -3, c_top = -4;

    struct Corner {
        WKSPoint offset;  ///< from the site
        int64_t edge;     ///< that leaves the corner
    };

    double Radius() const {
        double farthest = 0;
        for (const Corner& corner : m_corners)
            farthest = std::max(farthest, Dot(corner.offset, corner.offset));
        return std::sqrt(farthest);
    }

    double SideAt(int64_t side) const {
        return std::array{m_bounds.xMin, m_bounds.xMax, m_bounds.yMin, m_bounds.yMax}[-side - 1];
    }

    /// Where two edges meet, computed in an order that is the same for every cell with a corner there.
    WKSPoint Meeting(int64_t edge, int64_t otherEdge) const {
        std::array names{edge, otherEdge, static_cast<int64_t>(m_site)};
        std::ranges::sort(names);
        if (names[1] < 0)
            return {SideAt(names[1]), SideAt(names[0])};
        const WKSPoint origin = m_sites[names[2]], a = m_sites[names[1]] - origin;
        if (names[0] < 0) {
            const double side = SideAt(names[0]), half = Dot(a, a) / 2;
            return names[0] >= c_right ? WKSPoint{side, origin.y + (half - a.x * (side - origin.x)) / a.y}
                                       : WKSPoint{origin.x + (half - a.y * (side - origin.y)) / a.x, side};
        }
        return origin + CircumcenterOffset(a, m_sites[names[0]] - origin);
    }

    std::span<const WKSPoint> m_sites;
    size_t m_site;
    const WKSEnvelope& m_bounds;
    std::vector<Corner> m_corners, m_kept;
};

}  // namespace

VoronoiCells::VoronoiCells(std::vector<WKSPoint> sites, const WKSEnvelope& bounds)
    : m_sites(std::move(sites)), m_bounds(bounds), m_neighbors(m_sites) {}

Geometry VoronoiCells::CellOf(size_t site) const {
    if (!m_neighbors.TakesPart(site) || m_bounds.IsEmpty())
        return Geometry(GeometryType::Polygon);
    Cell cell(m_sites, site, m_bounds);
    for (size_t neighbor : m_neighbors.Of(site))
        cell.CutBy(neighbor);
    return cell.Polygon();
}

}  // namespace kessaline
