#pragma once

#include <cstdint>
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
    void Remove(uint32_t item);
    void Move(uint32_t item, const WKSEnvelope& envelope) {
        Remove(item);
        Insert(item, envelope);
    }
    bool Contains(uint32_t item) const { return item < m_envelopes.size() && !m_envelopes[item].IsEmpty(); }

    /// Appends the items whose envelopes meet the window, in no particular order.
    void Search(const WKSEnvelope& window, std::vector<uint32_t>& items) const;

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
    mutable std::vector<uint32_t> m_seen;
    mutable uint32_t m_stamp = 0;
};

}  // namespace kessaline
