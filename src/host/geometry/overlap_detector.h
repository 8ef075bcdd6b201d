#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// A square grid over an extent that finds the items whose envelopes meet a query envelope. Matching code relies on
/// the order in which it reports them, so no other index stands in for it.
///
/// Its guarantees, each tested under its name:
/// - Walk order: a query reports items column by column from the lowest, row by row within a column, and in order of
///   addition within a cell; each item once, however many cells it spans. `Pack` and items added after it change
///   nothing of what a query reports.
/// - Truncated cells: cell indexes are truncated towards zero, so an envelope that lies less than a cell beyond the
///   extent's low side still falls into the first cell, while one that starts at its high side lies outside. An
///   envelope larger than the extent lies in every cell.
/// - Outside fails: adding or querying before `Init`, or with an envelope wholly outside the grid, answers false and
///   stores or reports nothing.
/// - Coarse filter: an item is reported when its envelope meets the query's, borders included; an item without
///   width counts as the square of its height about its centre.
/// - Extent without size: with a width (height) of 0 every item falls into the first column (row).
class OverlapGrid {
public:
    /// Forgets the items; keeps the extent.
    void Clear();
    /// Gives back what the lists hold beyond their items, once no more are to come.
    void ShrinkToFit();
    /// Lays the items out cell by cell, once no more are to come, so that a query reads each of its cells in one run
    /// of memory; an item takes a cache line in each cell that it is filed in. An item added later undoes it.
    void Pack();
    /// Forgets the items too.
    void Init(const WKSEnvelope& extent, int size);
    bool IsInitialised() const { return m_size > 0; }

    bool Add(size_t item, const WKSEnvelope& envelope);
    /// Appends the items found to `items`.
    bool Query(const WKSEnvelope& envelope, std::vector<size_t>& items) const;

private:
    static constexpr double c_largest = std::numeric_limits<double>::max();

    struct CellRange {
        int firstColumn, firstRow, lastColumn, lastRow;
    };
    /// What a query looks at, in one cache line.
    struct alignas(64) Record {
        CellRange cells;
        WKSPoint centre;
        double a = 0, b = 0, sine = 0, cosine = 0;

        double Radius() const { return std::sqrt(a * a + b * b); }
    };
    /// A record in the run of a fine cell, with its item, in one cache line: what `Meets` accepts is what meets
    /// `box`.
    struct alignas(64) Packed {
        CellRange cells;
        WKSEnvelope box;
        uint32_t index = 0;
        size_t item = 0;
    };
    /// The rest of a record.
    struct Filing {
        size_t item = 0;
        /// All that `Meets` may accept, which decides the fine cells that it is filed in.
        WKSEnvelope reach;
    };

    /// Of the cells of a grid of `size` cells a side, with cells of the given size; none outside.
    std::optional<CellRange> CellsOf(const WKSEnvelope& envelope, int size, double width, double height) const;
    std::optional<CellRange> CellsOf(const WKSEnvelope& envelope) const {
        return CellsOf(envelope, m_size, m_cellWidth, m_cellHeight);
    }
    std::optional<CellRange> FineCellsOf(const WKSEnvelope& envelope) const {
        return CellsOf(envelope, m_fineSize, m_fineWidth, m_fineHeight);
    }
    bool Meets(const Record& record, const WKSEnvelope& query) const;
    /// The envelope that a query must meet for `Meets` to accept the record.
    static WKSEnvelope MeetingBox(const Record& record);
    /// The envelope of the record's rectangle.
    static WKSEnvelope CornersOf(const Record& record);
    void SetFineSize(int size);
    /// Files the record in the fine cells that its reach meets, or among the large items.
    void File(uint32_t index);
    /// Brings back the cells' lists, before an item is added to them.
    void Unpack();
    /// Makes the fine grid finer while it holds many items to a cell and its cells stay larger than half the usual
    /// item; a query then looks at about as many items however many there are.
    void Refine();

    // The cells of `m_size` decide the order of what a query reports; a finer grid over the same extent finds the
    // items, and items that would span too many of its cells are looked at by every query.
    static constexpr int c_fineSize = 128;
    static constexpr int c_finestSize = 2048;
    static constexpr int c_itemsPerFineCell = 4;
    static constexpr int c_mostFineCells = 256;

    int m_size = 0;
    int m_fineSize = c_fineSize;
    /// How many records there are when `Refine` is next tried.
    size_t m_nextRefinement = 0;
    /// How far beyond its reach an item is filed, for the rounding errors of `Meets`.
    double m_margin = 0;
    WKSEnvelope m_extent{-c_largest, -c_largest, c_largest, c_largest};
    double m_cellWidth = c_largest, m_cellHeight = c_largest;
    double m_fineWidth = c_largest, m_fineHeight = c_largest;
    std::vector<std::vector<uint32_t>> m_fineCells;  ///< column * c_fineSize + row; empty while packed
    /// While packed: where each fine cell's run begins in `m_packed`, and one more for the end.
    std::vector<uint32_t> m_cellStart;
    std::vector<Packed> m_packed;
    bool m_isPacked = false;
    std::vector<uint32_t> m_largeItems;
    mutable std::vector<std::pair<uint64_t, size_t>> m_found;
    std::vector<Record> m_records;
    std::vector<Filing> m_filings;
    mutable std::vector<uint32_t> m_visited;
    mutable uint32_t m_stamp = 0;
};

/// An `OverlapGrid` that owns its items, which it hands out by pointer; they stay in place until `Clear`.
template <class Item>
class OverlapDetector {
public:
    static constexpr int c_gridSize = 10;

    void Clear() {
        m_grid.Clear();
        m_items.clear();
    }
    void Init(const WKSEnvelope& extent, int size = c_gridSize) { m_grid.Init(extent, size); }
    bool IsInitialised() const { return m_grid.IsInitialised(); }
    void ShrinkToFit() {
        m_grid.ShrinkToFit();
        m_items.shrink_to_fit();
    }
    /// For items that lie in few cells each, such as points, and many queries.
    void Pack() {
        ShrinkToFit();
        m_grid.Pack();
    }

    /// The item stays the detector's even when its envelope lies outside, though no query finds it then.
    Item& Add(Item item, const WKSEnvelope& envelope) {
        m_items.push_back(std::move(item));
        m_grid.Add(m_items.size() - 1, envelope);
        return m_items.back();
    }
    bool Query(const WKSEnvelope& envelope, std::vector<Item*>& items) {
        m_found.clear();
        if (!m_grid.Query(envelope, m_found))
            return false;
        for (const size_t index : m_found)
            items.push_back(&m_items[index]);
        return true;
    }
    std::vector<Item*> Query(const WKSEnvelope& envelope) {
        std::vector<Item*> items;
        Query(envelope, items);
        return items;
    }
    size_t Size() const { return m_items.size(); }

private:
    OverlapGrid m_grid;
    std::deque<Item> m_items;
    std::vector<size_t> m_found;
};

}  // namespace kessaline
