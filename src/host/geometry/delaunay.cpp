/*
 * Inserts the sites one at a time into a triangulation that begins as one vast triangle. For each,
 * `TriangleAround` walks to the triangle that holds it, `OpenCavity` gathers the triangles whose
 * circles hold it and the rim about them, and `FillCavity` joins that rim to the site; these steps
 * share `m_cavity` and `m_rim`, so their order is fixed. A triangle is three half-edges in a row,
 * and the slots of removed ones are used again. `Of` then only reads, turning about a site from
 * half-edge to half-edge.
 */
#include "host/geometry/delaunay.h"

#include <bit>

#include "host/geometry/predicates.h"
#include "platform/error.h"
#include "platform/random.h"

namespace kessaline {
namespace {

/// Between these sizes, products of four differences of coordinates neither overflow nor underflow.
constexpr double c_smallest = 1e-50, c_largest = 1e70;

uint32_t TriangleOf(uint32_t halfEdge) {
    return halfEdge - halfEdge % 3;
}

uint32_t Next(uint32_t halfEdge) {
    return halfEdge % 3 == 2 ? halfEdge - 2 : halfEdge + 1;
}

uint32_t Previous(uint32_t halfEdge) {
    return Next(Next(halfEdge));
}

}  // namespace

DelaunayNeighbors::DelaunayNeighbors(std::span<const WKSPoint> sites) : m_leaving(sites.size() + 3, c_none) {
    // Each insertion adds two triangles, or six half-edges, so this bound keeps all their numbers
    // below `c_none`.
    if (sites.size() >= c_none / 8)
        throw Error(Format("{} points are too many to triangulate at once.", sites.size()));
    const auto flushed = [](double value) { return std::abs(value) < c_smallest ? 0 : value; };
    for (WKSPoint site : sites)
        m_points.push_back({flushed(site.x), flushed(site.y)});
    const std::vector<Index> order = InsertionOrder();

    m_halfEdges.reserve(6 * order.size() + 3);
    for (WKSPoint direction : {WKSPoint{-1, -1}, {1, -1}, {0, 1}}) {
        m_halfEdges.push_back({static_cast<Index>(m_points.size())});
        m_points.push_back(direction * (100 * c_largest));
    }
    // The slot of the triangle found last is filled again with one that touches the site just
    // added, so the next walk starts there.
    for (Index triangle = 0; Index site : order) {
        triangle = TriangleAround(m_points[site], triangle);
        OpenCavity(triangle, m_points[site]);
        FillCavity(site);
    }
}

/// In random rounds, each larger than the one before, so that no arrangement makes cavities large; and within a round
/// from neighbour to neighbour, so that the way to the next site is short.
std::vector<DelaunayNeighbors::Index> DelaunayNeighbors::InsertionOrder() const {
    std::vector<std::pair<WKSPoint, Index>> sorted;
    for (Index site = 0; site < m_points.size(); ++site) {
        if (std::abs(m_points[site].x) <= c_largest && std::abs(m_points[site].y) <= c_largest)
            sorted.emplace_back(m_points[site], site);
    }
    std::ranges::sort(sorted);
    std::vector<WKSEnvelope> places(m_points.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Equal points are sorted by number, so the earliest site gets the place and its repeats
        // keep an empty envelope.
        if (const auto& [point, site] = sorted[i]; i == 0 || point != sorted[i - 1].first)
            places[site] = EnvelopeOf(point);
    }

    const SpatialIndex index(places);
    std::vector<Index> order(index.Items().begin(), index.Items().end());
    // Every two trailing zero bits put a site one round earlier, so about three quarters fall in
    // the last round and each round is some four times the one before. The stable sort keeps the
    // order of the index within a round.
    std::ranges::stable_sort(order, std::greater(),
                             [](Index site) { return std::countr_zero(RandomGenerator(site).Next()) / 2; });
    return order;
}

DelaunayNeighbors::Index DelaunayNeighbors::TriangleAround(WKSPoint point, Index start) const {
    Index halfEdge = start;
    for (int sidesToTest = 3; sidesToTest > 0; halfEdge = Next(halfEdge), --sidesToTest) {
        if (Orientation(StartOf(halfEdge), StartOf(Next(halfEdge)), point) < 0) {
            halfEdge = m_halfEdges[halfEdge].twin;
            // The loop's own step then moves past the side just crossed and leaves two to test.
            sidesToTest = 3;
        }
    }
    return TriangleOf(halfEdge);
}

/// Takes away the triangles whose circles hold the point. They form a tree, so its outline is met in order.
void DelaunayNeighbors::OpenCavity(Index triangle, WKSPoint point) {
    m_cavity = {triangle};
    m_rim.clear();
    m_untested = {triangle + 2, triangle + 1, triangle};
    while (!m_untested.empty()) {
        const HalfEdge side = m_halfEdges[m_untested.back()];
        m_untested.pop_back();
        const Index beyond = side.twin;
        if (beyond != c_none && IsInCircle(StartOf(beyond), StartOf(Next(beyond)), StartOf(Previous(beyond)), point)) {
            m_cavity.push_back(TriangleOf(beyond));
            // `Next` ends on top and so is tested first, which keeps the rim counter-clockwise.
            m_untested.insert(m_untested.end(), {Previous(beyond), Next(beyond)});
        } else {
            m_rim.push_back(side);
        }
    }
}

/// With a fan of triangles from the outline to the site.
void DelaunayNeighbors::FillCavity(Index site) {
    const size_t count = m_rim.size();
    // A cavity of k triangles has k + 2 sides, so two slots are added.
    while (m_cavity.size() < count) {
        m_cavity.push_back(static_cast<Index>(m_halfEdges.size()));
        m_halfEdges.resize(m_halfEdges.size() + 3);
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t before = i == 0 ? count - 1 : i - 1, after = i + 1 == count ? 0 : i + 1;
        const Index triangle = m_cavity[i];
        m_halfEdges[triangle] = m_rim[i];
        m_halfEdges[triangle + 1] = {m_rim[after].from, m_cavity[after] + 2};
        m_halfEdges[triangle + 2] = {site, m_cavity[before] + 1};
        if (m_rim[i].twin != c_none)
            m_halfEdges[m_rim[i].twin].twin = triangle;
        // The half-edge noted before may have been in a triangle that is gone.
        m_leaving[m_rim[i].from] = triangle;
    }
    m_leaving[site] = m_cavity.front() + 2;
}

std::vector<size_t> DelaunayNeighbors::Of(size_t site) const {
    std::vector<size_t> neighbors;
    Index halfEdge = m_leaving[site];
    do {
        // The last three points are the corners of the vast triangle, which are no sites.
        if (const Index neighbor = m_halfEdges[Next(halfEdge)].from; neighbor < m_points.size() - 3)
            neighbors.push_back(neighbor);
        halfEdge = m_halfEdges[Previous(halfEdge)].twin;
    } while (halfEdge != m_leaving[site]);
    return neighbors;
}

}  // namespace kessaline
