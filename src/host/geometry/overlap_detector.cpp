#include "host/geometry/overlap_detector.h"

#include "platform/error.h"

namespace kessaline {

void OverlapGrid::Clear() {
    m_size = 0;
    m_cells.clear();
    m_records.clear();
    m_visited.clear();
    m_cellWidth = m_cellHeight = c_largest;
}

void OverlapGrid::Init(const WKSEnvelope& extent, int size) {
    if (size < 1)
        throw Error(String("An overlap grid needs at least one cell."), E_INVALIDARG);
    m_size = size;
    m_extent = extent;
    m_cells.resize(static_cast<size_t>(size));
    for (auto& column : m_cells)
        column.resize(static_cast<size_t>(size));
    if (extent.xMax - extent.xMin > 0)
        m_cellWidth = (extent.xMax - extent.xMin) / size;
    if (extent.yMax - extent.yMin > 0)
        m_cellHeight = (extent.yMax - extent.yMin) / size;
}

std::optional<OverlapGrid::CellRange> OverlapGrid::CellsOf(const WKSEnvelope& envelope) const {
    if (m_size == 0)
        return std::nullopt;
    const double first[] = {std::trunc((envelope.xMin - m_extent.xMin) / m_cellWidth),
                            std::trunc((envelope.yMin - m_extent.yMin) / m_cellHeight)};
    const double last[] = {std::trunc((envelope.xMax - m_extent.xMin) / m_cellWidth),
                           std::trunc((envelope.yMax - m_extent.yMin) / m_cellHeight)};
    for (int axis = 0; axis < 2; ++axis) {
        // Also refuses NaN.
        if (!(first[axis] < m_size) || !(last[axis] >= 0))
            return std::nullopt;
    }
    const auto clamp = [&](double index) { return static_cast<int>(std::clamp(index, 0.0, m_size - 1.0)); };
    return CellRange{clamp(first[0]), clamp(first[1]), clamp(last[0]), clamp(last[1])};
}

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
    const auto index = static_cast<uint32_t>(m_records.size());
    m_records.push_back(record);
    m_visited.push_back(0);
    for (int column = range->firstColumn; column <= range->lastColumn; ++column) {
        for (int row = range->firstRow; row <= range->lastRow; ++row)
            m_cells[column][row].push_back(index);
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
    for (int column = range->firstColumn; column <= range->lastColumn; ++column) {
        for (int row = range->firstRow; row <= range->lastRow; ++row) {
            for (const uint32_t index : m_cells[column][row]) {
                if (m_visited[index] == m_stamp)
                    continue;
                m_visited[index] = m_stamp;
                if (Meets(m_records[index], envelope))
                    items.push_back(m_records[index].item);
            }
        }
    }
    return true;
}

}  // namespace kessaline
