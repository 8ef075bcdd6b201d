/*
 * Spreads items, known by index, over a uniform grid of cells by their envelopes. An item is
 * listed in each cell that its envelope's range of columns and rows covers, so one item can stand
 * in several cells. Its envelope is kept under its index, and removal works out the same cells
 * again from that copy. The extent, and with it the cell size, is therefore set once in the
 * constructor, before anything goes in.
 */
#include "engines/generalization/edit_grid.h"

#include <algorithm>
#include <cmath>

namespace kessaline {

EditGrid::EditGrid(const WKSEnvelope& extent, size_t items) : m_extent(extent) {
    if (m_extent.IsEmpty())
        m_extent = {0, 0, 1, 1};
    // The lower bound keeps the divisions below from dividing by zero when the extent is a point
    // or a line.
    const double width = std::max(m_extent.Width(), 1e-9), height = std::max(m_extent.Height(), 1e-9);
    // Aims at about four items a cell with square cells: 400 items on 200 by 50 give 100 cells of
    // side 10, so 20 columns and 5 rows.
    const double cells = std::clamp<double>(static_cast<double>(items) / 4, 1, 1 << 22);
    const double side = std::sqrt(width * height / cells);
    m_columns = std::clamp(static_cast<int>(std::ceil(width / side)), 1, 1 << 12);
    m_rows = std::clamp(static_cast<int>(std::ceil(height / side)), 1, 1 << 12);
    m_cellWidth = width / m_columns;
    m_cellHeight = height / m_rows;
    m_cells.resize(static_cast<size_t>(m_columns) * m_rows);
}

int EditGrid::Column(double x) const {
    // Clamped while still a double, so that a far coordinate cannot overflow the int. Whatever
    // lies outside the extent falls in the border cells, and xMax itself in the last column.
    const double column = std::floor((x - m_extent.xMin) / m_cellWidth);
    return static_cast<int>(std::clamp(column, 0.0, m_columns - 1.0));
}

int EditGrid::Row(double y) const {
    const double row = std::floor((y - m_extent.yMin) / m_cellHeight);
    return static_cast<int>(std::clamp(row, 0.0, m_rows - 1.0));
}

EditGrid::CellRange EditGrid::CellsOf(const WKSEnvelope& envelope) const {
    return {Column(envelope.xMin), Row(envelope.yMin), Column(envelope.xMax), Row(envelope.yMax)};
}

void EditGrid::Insert(uint32_t item, const WKSEnvelope& envelope) {
    if (envelope.IsEmpty())
        return;
    if (item >= m_envelopes.size())
        m_envelopes.resize(item + 1);
    // Replaces the only record of which cells hold the item, so an item already in the grid has to
    // be removed before it is inserted elsewhere.
    m_envelopes[item] = envelope;
    const CellRange range = CellsOf(envelope);
    for (int row = range.y0; row <= range.y1; ++row) {
        for (int column = range.x0; column <= range.x1; ++column)
            m_cells[static_cast<size_t>(row) * m_columns + column].push_back(item);
    }
}

void EditGrid::InsertAll(uint32_t count, const std::function<WKSEnvelope(uint32_t)>& envelopeOf) {
    m_envelopes.resize(count);
    for (uint32_t item = 0; item < count; ++item)
        m_envelopes[item] = envelopeOf(item);
    // Counted first, so that each cell is made at its size once.
    std::vector<uint32_t> sizes(m_cells.size(), 0);
    const auto forEachCell = [&](const WKSEnvelope& envelope, auto&& visit) {
        const CellRange range = CellsOf(envelope);
        for (int row = range.y0; row <= range.y1; ++row) {
            for (int column = range.x0; column <= range.x1; ++column)
                visit(static_cast<size_t>(row) * m_columns + column);
        }
    };
    for (const WKSEnvelope& envelope : m_envelopes) {
        if (!envelope.IsEmpty())
            forEachCell(envelope, [&](size_t cell) { ++sizes[cell]; });
    }
    for (size_t cell = 0; cell < m_cells.size(); ++cell)
        m_cells[cell].reserve(m_cells[cell].size() + sizes[cell]);
    for (uint32_t item = 0; item < count; ++item) {
        if (!m_envelopes[item].IsEmpty())
            forEachCell(m_envelopes[item], [&](size_t cell) { m_cells[cell].push_back(item); });
    }
}

void EditGrid::Remove(uint32_t item) {
    if (!Contains(item))
        return;
    const CellRange range = CellsOf(m_envelopes[item]);
    for (int row = range.y0; row <= range.y1; ++row) {
        for (int column = range.x0; column <= range.x1; ++column) {
            std::vector<uint32_t>& cell = m_cells[static_cast<size_t>(row) * m_columns + column];
            // The last entry takes the place of the removed one, which saves shifting but does not
            // keep the cell's order.
            const auto found = std::find(cell.begin(), cell.end(), item);
            *found = cell.back();
            cell.pop_back();
        }
    }
    m_envelopes[item] = {};
}

}  // namespace kessaline
