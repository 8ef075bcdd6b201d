#include "host/geometry/relations/detail/area_grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/parallel.h"

namespace kessaline::relations {
namespace {

using proximity::Box;
using proximity::Plane;

/// About this many cells for each edge keep the lists short without costing much memory.
constexpr size_t c_cellsPerEdge = 2, c_mostCells = size_t{1} << 21;
/// No side of the grid has more cells than this.
constexpr double c_mostCellsAlong = 4096;
/// A tessellation lists each polygon in two or three cells for each that it covers.
constexpr size_t c_mostEntriesPerCell = 16;

}  // namespace

void AreaGrid::Add(std::vector<Plane::Edge> edges) {
    Area area{static_cast<uint32_t>(m_edges.size()), static_cast<uint32_t>(edges.size()), {}};
    if (!edges.empty()) {
        area.bounds = edges.front().Bounds();
        for (const Plane::Edge& edge : edges)
            area.bounds.Include(edge.Bounds());
    }
    for (const Plane::Edge& edge : edges)
        m_edges.push_back({edge.from, edge.to});
    m_areas.push_back(area);
}

bool AreaGrid::Finish(double reach) {
    m_reach = reach;
    // Points further than this from every edge of a polygon are surely further than the reach from it.
    m_margin = 2 * reach;
    WKSEnvelope extent;
    for (const Area& area : m_areas) {
        if (area.edgeCount > 0)
            extent.Include(
                WKSEnvelope{area.bounds.low[0], area.bounds.low[1], area.bounds.high[0], area.bounds.high[1]}.Expanded(
                    m_margin));
    }
    const size_t cells = std::clamp(c_cellsPerEdge * m_edges.size(), size_t{64}, c_mostCells);
    m_side = std::max(std::sqrt(extent.Width() * extent.Height() / static_cast<double>(cells)),
                      std::max(extent.Width(), extent.Height()) / c_mostCellsAlong);
    // A search distance of the size of the cells would put each polygon into many of them.
    if (extent.IsEmpty() || !std::isfinite(m_side) || !(m_side > 0) || m_margin > m_side / 2 ||
        m_areas.size() >= size_t{1} << 31) {
        *this = {};
        return false;
    }
    m_origin = {extent.xMin, extent.yMin};
    m_columns = static_cast<int64_t>(extent.Width() / m_side) + 1;
    m_rows = static_cast<int64_t>(extent.Height() / m_side) + 1;

    // Polygons that overlap one another many times over would make the lists longer than the tree's search.
    size_t listed = 0;
    for (const Area& area : m_areas) {
        const auto [firstColumn, lastColumn, firstRow, lastRow] = CellRange(area);
        if (area.edgeCount > 0)
            listed += (lastColumn - firstColumn + 1) * (lastRow - firstRow + 1);
    }
    if (listed > c_mostEntriesPerCell * static_cast<size_t>(m_columns * m_rows) || listed >= size_t{1} << 32) {
        *this = {};
        return false;
    }
    List();
    return true;
}

void AreaGrid::List() {
    // Bands of rows are whole ranges of cells, and each polygon's cells ascend: so each band is listed on a thread of
    // its own, from the part of the cells of each polygon that reaches into it. A polygon's cells are found again for
    // each band that it reaches and for each of the two passes, the count and the listing, where holding the cells of
    // every polygon between them took more memory than the lists themselves.
    constexpr int64_t c_bandsPerThread = 4;
    const int64_t bandRows = std::max<int64_t>(1, m_rows / (c_bandsPerThread * ThreadCount()) + 1);
    std::vector<std::vector<uint32_t>> areasOf(static_cast<size_t>((m_rows + bandRows - 1) / bandRows));
    for (uint32_t area = 0; area < m_areas.size(); ++area) {
        if (m_areas[area].edgeCount == 0)
            continue;
        const auto [firstColumn, lastColumn, firstRow, lastRow] = CellRange(m_areas[area]);
        if (firstColumn > lastColumn || firstRow > lastRow)
            continue;
        for (int64_t band = firstRow / bandRows; band <= lastRow / bandRows; ++band)
            areasOf[static_cast<size_t>(band)].push_back(area);
    }
    const auto cellsOfBand = [&](size_t band) {
        const auto first = static_cast<int64_t>(band) * bandRows;
        return std::pair(static_cast<uint32_t>(first * m_columns),
                         static_cast<uint32_t>(std::min(first + bandRows, m_rows) * m_columns));
    };
    const auto inBand = [](std::span<const uint32_t> listed, std::pair<uint32_t, uint32_t> cells) {
        const auto below = [](uint32_t entry, uint32_t cell) { return (entry >> 1) < cell; };
        const auto begin = std::lower_bound(listed.begin(), listed.end(), cells.first, below);
        return std::span(begin, std::lower_bound(begin, listed.end(), cells.second, below));
    };
    // Of one thread, read into again for each polygon.
    const auto cellsOfArea = [&](uint32_t area, std::vector<uint32_t>& listed) {
        listed.clear();
        CellsOf(m_areas[area], listed);
        return std::span<const uint32_t>(listed);
    };

    // The count of each cell stands at its successor's start, until the counts are summed.
    m_cellStarts.assign(m_columns * m_rows + 1, 0);
    std::vector<size_t> bandStarts(areasOf.size() + 1, 0);
    ParallelFor(areasOf.size(), [&](size_t band) {
        const auto cells = cellsOfBand(band);
        std::vector<uint32_t> listed;
        for (uint32_t area : areasOf[band]) {
            for (uint32_t entry : inBand(cellsOfArea(area, listed), cells))
                ++m_cellStarts[(entry >> 1) + 1];
        }
        bandStarts[band + 1] =
            std::accumulate(m_cellStarts.begin() + cells.first + 1, m_cellStarts.begin() + cells.second + 1, size_t{0});
    });
    std::partial_sum(bandStarts.begin(), bandStarts.end(), bandStarts.begin());
    m_entries.resize(bandStarts.back());
    ParallelFor(areasOf.size(), [&](size_t band) {
        const auto [firstCell, endCell] = cellsOfBand(band);
        // Where the next entry of each of the band's cells goes.
        std::vector<uint32_t> next(endCell - firstCell);
        auto running = static_cast<uint32_t>(bandStarts[band]);
        for (uint32_t cell = firstCell; cell < endCell; ++cell) {
            next[cell - firstCell] = running;
            m_cellStarts[cell + 1] = running += m_cellStarts[cell + 1];
        }
        // Polygon by polygon, so that each cell lists them in their order.
        std::vector<uint32_t> listed;
        for (uint32_t area : areasOf[band]) {
            for (uint32_t entry : inBand(cellsOfArea(area, listed), {firstCell, endCell}))
                m_entries[next[(entry >> 1) - firstCell]++] = 2 * area + (entry & c_inside);
        }
    });
}

std::array<int64_t, 4> AreaGrid::CellRange(const Area& area) const {
    return {std::max<int64_t>(Column(area.bounds.low[0] - m_margin), 0),
            std::min(Column(area.bounds.high[0] + m_margin), m_columns - 1),
            std::max<int64_t>(Row(area.bounds.low[1] - m_margin), 0),
            std::min(Row(area.bounds.high[1] + m_margin), m_rows - 1)};
}

int64_t AreaGrid::Column(double x) const {
    const double at = std::floor((x - m_origin.x) / m_side);
    return !(at >= 0) ? -1 : at >= static_cast<double>(m_columns) ? m_columns : static_cast<int64_t>(at);
}

int64_t AreaGrid::Row(double y) const {
    const double at = std::floor((y - m_origin.y) / m_side);
    return !(at >= 0) ? -1 : at >= static_cast<double>(m_rows) ? m_rows : static_cast<int64_t>(at);
}

void AreaGrid::CellsOf(const Area& area, std::vector<uint32_t>& listed) const {
    if (area.edgeCount == 0)
        return;
    // Points that fall into one cell share their column and row, which grow with their coordinates. So an edge can
    // come near a point of the cell only if the cell lies within the columns and rows of its bounds and the margin.
    const auto [firstColumn, lastColumn, firstRow, lastRow] = CellRange(area);
    const int64_t width = lastColumn - firstColumn + 1;
    std::vector<bool> isNear(width * (lastRow - firstRow + 1));
    for (const Segment& edge : std::span(&m_edges[area.firstEdge], area.edgeCount)) {
        const Box<2> bounds = edge.AsEdge().Bounds();
        const int64_t rowEnd = std::min(Row(bounds.high[1] + m_margin), lastRow);
        const int64_t columnEnd = std::min(Column(bounds.high[0] + m_margin), lastColumn);
        for (int64_t row = std::max(Row(bounds.low[1] - m_margin), firstRow); row <= rowEnd; ++row) {
            for (int64_t column = std::max(Column(bounds.low[0] - m_margin), firstColumn); column <= columnEnd;
                 ++column)
                isNear[(row - firstRow) * width + column - firstColumn] = true;
        }
    }
    // A cell that no edge comes into lies wholly inside or outside, as its centre does, which a ray from the centre
    // along the row tells. Each edge that the ray's line crosses lies wholly to one side of such a cell, so the ray
    // crosses those that begin to the right of the centre: the edges are counted for each row once, not for each cell.
    const auto centerOf = [&](int64_t column, int64_t row) {
        return WKSPoint{m_origin.x + (static_cast<double>(column) + 0.5) * m_side,
                        m_origin.y + (static_cast<double>(row) + 0.5) * m_side};
    };
    std::vector<std::vector<double>> crossingsOf(lastRow - firstRow + 1);
    for (const Segment& edge : std::span(&m_edges[area.firstEdge], area.edgeCount)) {
        const double low = std::min(edge.from.y, edge.to.y), high = std::max(edge.from.y, edge.to.y);
        // The rows whose centres it may lie across, and one more on each side against rounding.
        const int64_t rowEnd = std::min(Row(high) + 1, lastRow);
        for (int64_t row = std::max(Row(low) - 1, firstRow); row <= rowEnd; ++row) {
            const double y = centerOf(0, row).y;
            if ((edge.from.y > y) != (edge.to.y > y))
                crossingsOf[row - firstRow].push_back(std::min(edge.from.x, edge.to.x));
        }
    }
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        std::vector<double>& crossings = crossingsOf[row - firstRow];
        std::ranges::sort(crossings);
        // The crossings up to the centre of the cell.
        size_t passed = 0;
        for (int64_t column = firstColumn; column <= lastColumn; ++column) {
            const auto cell = static_cast<uint32_t>(row * m_columns + column);
            if (isNear[(row - firstRow) * width + column - firstColumn]) {
                listed.push_back(2 * cell);
                continue;
            }
            const double x = centerOf(column, row).x;
            while (passed < crossings.size() && crossings[passed] <= x)
                ++passed;
            if ((crossings.size() - passed) % 2 == 1)
                listed.push_back(2 * cell + c_inside);
        }
    }
}

bool AreaGrid::Contains(const Area& area, WKSPoint point) const {
    const Plane::Ray ray(Plane::Edge{point, point, true});
    bool inside = false;
    for (const Segment& edge : std::span(&m_edges[area.firstEdge], area.edgeCount))
        inside ^= ray.Crosses(edge.AsEdge());
    return inside;
}

bool AreaGrid::Meets(const Area& area, WKSPoint point) const {
    // As the distance search decides: by the bounds, then inside, then by the edges within reach.
    const Plane::Edge origin{point, point, true};
    const Box<2> at = origin.Bounds();
    const double gap = at.GapTo(area.bounds);
    if (!(gap <= m_reach))
        return false;
    if (gap == 0 && Contains(area, point))
        return true;
    const Plane plane;
    return std::ranges::any_of(std::span(&m_edges[area.firstEdge], area.edgeCount), [&](const Segment& segment) {
        // Within the reach on each axis first, which most edges are not.
        const Plane::Edge edge = segment.AsEdge();
        const Box<2> bounds = edge.Bounds();
        if (!(bounds.low[0] - m_reach <= point.x && point.x <= bounds.high[0] + m_reach &&
              bounds.low[1] - m_reach <= point.y && point.y <= bounds.high[1] + m_reach))
            return false;
        return at.GapTo(bounds) <= m_reach && plane.Between(origin, edge, m_reach).distance <= m_reach;
    });
}

std::span<const uint32_t> AreaGrid::EntriesAt(WKSPoint point) const {
    if (m_cellStarts.empty() || !IsFinite(point))
        return {};
    const int64_t column = Column(point.x), row = Row(point.y);
    if (column < 0 || column >= m_columns || row < 0 || row >= m_rows)
        return {};
    const auto cell = static_cast<size_t>(row * m_columns + column);
    return std::span(m_entries).subspan(m_cellStarts[cell], m_cellStarts[cell + 1] - m_cellStarts[cell]);
}

bool AreaGrid::Meets(uint32_t entry, WKSPoint point) const {
    return (entry & c_inside) || Meets(m_areas[entry / 2], point);
}

}  // namespace kessaline::relations
