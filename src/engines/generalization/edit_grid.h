#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// A uniform grid over envelopes that may move, grow and go: the spatial index of a cache that is edited.
///
/// Guarantees:
/// - `Search` finds every item whose current envelope meets the window (edges included), each once, and no item that
///   was removed, whatever was moved before.
/// - An envelope partly or wholly outside the grid's extent is kept in the border cells, so nothing is lost when an
///   edit moves a vertex out of the extent the grid was made for.
/// - Moving an item costs the cells of its old and its new envelope, not a rebuild.
class EditGrid {
public:
    EditGrid() = default;
    /// A cell for about four of `items` over `extent`.
    EditGrid(const WKSEnvelope& extent, size_t items);

    void Insert(uint32_t item, const WKSEnvelope& envelope);
    /// Into an empty grid, the items below `count` in their order, each at `envelopeOf(item)`; an empty envelope
    /// leaves its item out. The same as inserting them one after another, only quicker.
    void InsertAll(uint32_t count, const std::function<WKSEnvelope(uint32_t)>& envelopeOf);
    void Remove(uint32_t item);
    void Move(uint32_t item, const WKSEnvelope& envelope) {
        Remove(item);
        Insert(item, envelope);
    }
    bool Contains(uint32_t item) const { return item < m_envelopes.size() && !m_envelopes[item].IsEmpty(); }

    /// Appends the items whose envelopes meet the window: row by row and column by column, each in the first cell where
    /// it is met (an item in several cells counts in the first one that its range and the window's share).
    void Search(const WKSEnvelope& window, std::vector<uint32_t>& items) const {
        ForEachIn(window, [&](uint32_t item) { items.push_back(item); });
    }
    /// Calls `visit` with the items that `Search` would append, in the same order.
    template <typename Visit>
    void ForEachIn(const WKSEnvelope& window, Visit&& visit) const {
        if (window.IsEmpty())
            return;
        const CellRange range = CellsOf(window);
        for (int row = range.y0; row <= range.y1; ++row) {
            for (int column = range.x0; column <= range.x1; ++column) {
                for (const uint32_t item : m_cells[static_cast<size_t>(row) * m_columns + column]) {
                    const WKSEnvelope& envelope = m_envelopes[item];
                    if (!envelope.Intersects(window))
                        continue;
                    // Past the window's first column (row), an item of this cell was met before unless its range
                    // starts here.
                    if ((column > range.x0 && Column(envelope.xMin) != column) ||
                        (row > range.y0 && Row(envelope.yMin) != row))
                        continue;
                    visit(item);
                }
            }
        }
    }

private:
    struct CellRange {
        int x0, y0, x1, y1;
    };
    CellRange CellsOf(const WKSEnvelope& envelope) const;
    int Column(double x) const;
    int Row(double y) const;

    WKSEnvelope m_extent;
    int m_columns = 1, m_rows = 1;
    double m_cellWidth = 1, m_cellHeight = 1;
    std::vector<std::vector<uint32_t>> m_cells;
    std::vector<WKSEnvelope> m_envelopes;
};

}  // namespace kessaline
