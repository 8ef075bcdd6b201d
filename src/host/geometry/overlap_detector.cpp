#include "host/geometry/overlap_detector.h"

#include "platform/error.h"

namespace kessaline {

void OverlapGrid::Clear() {
    m_size = 0;
    m_fineCells.clear();
    m_largeItems.clear();
    m_records.clear();
    m_visited.clear();
    m_cellWidth = m_cellHeight = m_fineWidth = m_fineHeight = c_largest;
}

void OverlapGrid::Init(const WKSEnvelope& extent, int size) {
    if (size < 1)
        throw Error(String("An overlap grid needs at least one cell."), E_INVALIDARG);
    m_size = size;
    m_extent = extent;
    m_fineCells.assign(static_cast<size_t>(c_fineSize) * c_fineSize, {});
    if (extent.xMax - extent.xMin > 0) {
        m_cellWidth = (extent.xMax - extent.xMin) / size;
        m_fineWidth = (extent.xMax - extent.xMin) / c_fineSize;
    }
    if (extent.yMax - extent.yMin > 0) {
        m_cellHeight = (extent.yMax - extent.yMin) / size;
        m_fineHeight = (extent.yMax - extent.yMin) / c_fineSize;
    }
}

std::optional<OverlapGrid::CellRange> OverlapGrid::CellsOf(const WKSEnvelope& envelope, int size, double width,
                                                           double height) const {
    if (m_size == 0)
        return std::nullopt;
    const double first[] = {std::trunc((envelope.xMin - m_extent.xMin) / width),
                            std::trunc((envelope.yMin - m_extent.yMin) / height)};
    const double last[] = {std::trunc((envelope.xMax - m_extent.xMin) / width),
                           std::trunc((envelope.yMax - m_extent.yMin) / height)};
    for (int axis = 0; axis < 2; ++axis) {
        // Also refuses NaN.
        if (!(first[axis] < size) || !(last[axis] >= 0))
            return std::nullopt;
    }
    const auto clamp = [&](double index) { return static_cast<int>(std::clamp(index, 0.0, size - 1.0)); };
    return CellRange{clamp(first[0]), clamp(first[1]), clamp(last[0]), clamp(last[1])};
}

namespace {

/// Clamped into the grid, where `CellsOf` refuses what lies wholly outside.
WKSEnvelope Within(const WKSEnvelope& envelope, const WKSEnvelope& extent) {
    return {std::clamp(envelope.xMin, extent.xMin, extent.xMax), std::clamp(envelope.yMin, extent.yMin, extent.yMax),
            std::clamp(envelope.xMax, extent.xMin, extent.xMax), std::clamp(envelope.yMax, extent.yMin, extent.yMax)};
}

}  // namespace

bool OverlapGrid::Add(size_t item, const WKSEnvelope& envelope) {
    const std::optional<CellRange> range = CellsOf(envelope);
    if (!range)
        return false;
    // The record is the rectangle of the corners (xMin, yMax), (xMax, yMax), (xMax, yMin).
    const WKSPoint p0{envelope.xMin, envelope.yMax}, p1{envelope.xMax, envelope.yMax}, p2{envelope.xMax, envelope.yMin};
    Record record;
    record.centre = {(p0.x + p2.x) * 0.5, (p0.y + p2.y) * 0.5};
    record.a = 0.5 * Distance(p1, p0);
    if (record.a > 0) {
        record.cosine = 0.5 * (p1.x - p0.x) / record.a;
        record.sine = 0.5 * (p1.y - p0.y) / record.a;
    }
    record.b = 0.5 * Distance(p2, p1);
    record.radius = std::sqrt(record.a * record.a + record.b * record.b);
    record.item = item;
    record.cells = *range;
    const auto index = static_cast<uint32_t>(m_records.size());
    m_records.push_back(record);
    m_visited.push_back(0);
    // Filed under all that `Meets` may accept: an item without width reaches as far as its radius, and the corners of
    // another may lie a rounding error beyond its envelope.
    const WKSEnvelope reach = record.a == 0
                                  ? WKSEnvelope{record.centre.x - record.radius, record.centre.y - record.radius,
                                                record.centre.x + record.radius, record.centre.y + record.radius}
                                  : envelope;
    const double margin = 1e-6 * std::min(m_fineWidth, m_fineHeight);
    const std::optional<CellRange> fine = FineCellsOf(Within(reach.Expanded(margin), m_extent));
    if (!fine || static_cast<int64_t>(fine->lastColumn - fine->firstColumn + 1) * (fine->lastRow - fine->firstRow + 1) >
                     c_mostFineCells) {
        m_largeItems.push_back(index);
        return true;
    }
    for (int column = fine->firstColumn; column <= fine->lastColumn; ++column) {
        for (int row = fine->firstRow; row <= fine->lastRow; ++row)
            m_fineCells[static_cast<size_t>(column) * c_fineSize + row].push_back(index);
    }
    return true;
}

bool OverlapGrid::Meets(const Record& r, const WKSEnvelope& q) const {
    if (q.xMin > r.centre.x + r.radius || r.centre.x - r.radius > q.xMax || q.yMin > r.centre.y + r.radius ||
        r.centre.y - r.radius > q.yMax)
        return false;
    // A record without width has no direction, and its corners cannot reject it.
    if (r.a == 0)
        return true;
    double xMin = c_largest, yMin = c_largest, xMax = -c_largest, yMax = -c_largest;
    for (const double s : {-1.0, 1.0}) {
        for (const double t : {-1.0, 1.0}) {
            const double x = r.centre.x + s * r.a * r.cosine - t * r.b * r.sine;
            const double y = r.centre.y + s * r.a * r.sine + t * r.b * r.cosine;
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    return !(q.xMin > xMax || q.yMin > yMax || xMin > q.xMax || yMin > q.yMax);
}

bool OverlapGrid::Query(const WKSEnvelope& envelope, std::vector<size_t>& items) const {
    const std::optional<CellRange> range = CellsOf(envelope);
    if (!range)
        return false;
    if (++m_stamp == 0) {
        std::fill(m_visited.begin(), m_visited.end(), 0);
        m_stamp = 1;
    }
    // An item comes in the walk over the query's cells, column by column and row by row, at the first of them that
    // it lies in, and there in the order of addition.
    m_found.clear();
    const auto consider = [&](uint32_t index) {
        if (m_visited[index] == m_stamp)
            return;
        m_visited[index] = m_stamp;
        const Record& record = m_records[index];
        const CellRange& cells = record.cells;
        if (cells.firstColumn > range->lastColumn || cells.lastColumn < range->firstColumn ||
            cells.firstRow > range->lastRow || cells.lastRow < range->firstRow || !Meets(record, envelope))
            return;
        const auto column = static_cast<uint64_t>(std::max(cells.firstColumn, range->firstColumn));
        const auto row = static_cast<uint64_t>(std::max(cells.firstRow, range->firstRow));
        m_found.emplace_back(((column * static_cast<uint64_t>(m_size) + row) << 32) | index, index);
    };
    const std::optional<CellRange> fine = FineCellsOf(Within(envelope, m_extent));
    if (fine) {
        for (int column = fine->firstColumn; column <= fine->lastColumn; ++column) {
            for (int row = fine->firstRow; row <= fine->lastRow; ++row) {
                for (const uint32_t index : m_fineCells[static_cast<size_t>(column) * c_fineSize + row])
                    consider(index);
            }
        }
    }
    for (const uint32_t index : m_largeItems)
        consider(index);
    std::ranges::sort(m_found);
    for (const auto& [key, index] : m_found)
        items.push_back(m_records[index].item);
    return true;
}

}  // namespace kessaline
