/*
 * Finds items by envelope with two grids over one extent: a coarse one whose cells fix the order
 * of the answers, and a fine one whose cells hold the lists that a query reads. `Init` has to come
 * first; `Add` then stores a record and files its index with `File`, or lets `Refine` choose the
 * fine grid anew. `Query` gathers candidates from the fine cells and the large items, tests them,
 * and sorts them by coarse cell and index. `Pack` copies the cell lists into one array, and
 * `Unpack` restores them before the next addition.
 */
#include "host/geometry/overlap_detector.h"

#include <type_traits>

#include "platform/error.h"

namespace kessaline {

void OverlapGrid::Clear() {
    // With a size of 0 `CellsOf` answers none, so `Add` and `Query` fail until the next `Init`.
    m_size = 0;
    m_fineSize = c_fineSize;
    m_nextRefinement = 0;
    m_margin = 0;
    m_fineCells.clear();
    m_cellStart.clear();
    m_packed.clear();
    m_isPacked = false;
    m_largeItems.clear();
    m_records.clear();
    m_filings.clear();
    m_visited.clear();
    m_cellWidth = m_cellHeight = m_fineWidth = m_fineHeight = c_largest;
}

void OverlapGrid::ShrinkToFit() {
    m_largeItems.shrink_to_fit();
    m_records.shrink_to_fit();
    m_filings.shrink_to_fit();
    m_visited.shrink_to_fit();
}

void OverlapGrid::Pack() {
    if (m_isPacked || m_size == 0)
        return;
    size_t total = 0;
    for (const std::vector<uint32_t>& cell : m_fineCells)
        total += cell.size();
    // The runs are found by 32-bit offsets; a grid with more filings stays as it is.
    if (total >= std::numeric_limits<uint32_t>::max())
        return;
    // Cell c owns the run from `m_cellStart[c]` up to `m_cellStart[c + 1]`: cells with 2, 0 and 3
    // filings give 0, 2, 2, 5. Large items get no run and are still read through `m_records`.
    m_cellStart.assign(m_fineCells.size() + 1, 0);
    m_packed.clear();
    m_packed.reserve(total);
    for (size_t cell = 0; cell < m_fineCells.size(); ++cell) {
        for (const uint32_t index : m_fineCells[cell]) {
            m_packed.push_back({m_records[index].cells, MeetingBox(m_records[index]), index, m_filings[index].item});
        }
        m_cellStart[cell + 1] = static_cast<uint32_t>(m_packed.size());
    }
    // Swapping with an empty vector gives the memory back, which `clear` would keep.
    std::vector<std::vector<uint32_t>>().swap(m_fineCells);
    m_isPacked = true;
}

void OverlapGrid::Unpack() {
    if (!m_isPacked)
        return;
    // Filing every record again, in the order of addition, gives back the same lists.
    m_fineCells.assign(static_cast<size_t>(m_fineSize) * m_fineSize, {});
    for (size_t cell = 0; cell + 1 < m_cellStart.size(); ++cell) {
        for (uint32_t at = m_cellStart[cell]; at < m_cellStart[cell + 1]; ++at)
            m_fineCells[cell].push_back(m_packed[at].index);
    }
    std::vector<uint32_t>().swap(m_cellStart);
    std::vector<Packed>().swap(m_packed);
    m_isPacked = false;
}

void OverlapGrid::Init(const WKSEnvelope& extent, int size) {
    if (size < 1)
        throw Error(String("An overlap grid needs at least one cell."), E_INVALIDARG);
    m_size = size;
    m_extent = extent;
    // An axis without size keeps this huge cell width, so that `CellsOf` has no division by zero
    // and ordinary coordinates truncate to index 0.
    m_cellWidth = m_cellHeight = c_largest;
    if (extent.xMax - extent.xMin > 0)
        m_cellWidth = (extent.xMax - extent.xMin) / size;
    if (extent.yMax - extent.yMin > 0)
        m_cellHeight = (extent.yMax - extent.yMin) / size;
    m_cellStart.clear();
    m_packed.clear();
    m_isPacked = false;
    SetFineSize(c_fineSize);
    m_margin = 1e-6 * std::min(m_fineWidth, m_fineHeight);
    // 4 items for each of 128 by 128 cells, and one more: the 65,537th record is the first to try
    // a finer grid.
    m_nextRefinement = static_cast<size_t>(c_itemsPerFineCell) * c_fineSize * c_fineSize + 1;
    m_largeItems.clear();
    m_records.clear();
    m_filings.clear();
    m_visited.clear();
}

void OverlapGrid::SetFineSize(int size) {
    m_fineSize = size;
    // This empties the cells, so once there are records the caller must file them all again, as
    // `Refine` does.
    m_fineCells.assign(static_cast<size_t>(size) * size, {});
    m_fineWidth = m_fineHeight = c_largest;
    if (m_extent.xMax - m_extent.xMin > 0)
        m_fineWidth = (m_extent.xMax - m_extent.xMin) / size;
    if (m_extent.yMax - m_extent.yMin > 0)
        m_fineHeight = (m_extent.yMax - m_extent.yMin) / size;
}

std::optional<OverlapGrid::CellRange> OverlapGrid::CellsOf(const WKSEnvelope& envelope, int size, double width,
                                                           double height) const {
    if (m_size == 0)
        return std::nullopt;
    // With an extent from 0 to 100 and 10 cells, an envelope from -5 to 12 gives -0.5 and 1.2,
    // hence cells 0 to 1. One that starts at 100 gives 10 and is refused, and so is one that ends
    // at -12, which gives -1.
    const double first[] = {std::trunc((envelope.xMin - m_extent.xMin) / width),
                            std::trunc((envelope.yMin - m_extent.yMin) / height)};
    const double last[] = {std::trunc((envelope.xMax - m_extent.xMin) / width),
                           std::trunc((envelope.yMax - m_extent.yMin) / height)};
    for (int axis = 0; axis < 2; ++axis) {
        // Also refuses NaN.
        if (!(first[axis] < size) || !(last[axis] >= 0))
            return std::nullopt;
    }
    // Clamped while still a double, since converting a value beyond the range of int is undefined.
    const auto clamp = [&](double index) { return static_cast<int>(std::clamp(index, 0.0, size - 1.0)); };
    return CellRange{clamp(first[0]), clamp(first[1]), clamp(last[0]), clamp(last[1])};
}

namespace {

/// Clamped into the grid, where `CellsOf` refuses what lies wholly outside.
WKSEnvelope Within(const WKSEnvelope& envelope, const WKSEnvelope& extent) {
    // The fine cells are narrower than the coarse ones, so an item from -5 to -2 may count as
    // coarse cell 0 and yet lie several fine cells outside. Clamping moves it to the border, and a
    // query that reaches there is clamped in the same way, so the two still share a fine cell.
    return {std::clamp(envelope.xMin, extent.xMin, extent.xMax), std::clamp(envelope.yMin, extent.yMin, extent.yMax),
            std::clamp(envelope.xMax, extent.xMin, extent.xMax), std::clamp(envelope.yMax, extent.yMin, extent.yMax)};
}

}  // namespace

bool OverlapGrid::Add(size_t item, const WKSEnvelope& envelope) {
    const std::optional<CellRange> range = CellsOf(envelope);
    if (!range)
        return false;
    // Comes after the range test, so a refused item leaves a packed grid packed.
    Unpack();
    // The record is the rectangle of the corners (xMin, yMax), (xMax, yMax), (xMax, yMin).
    const WKSPoint p0{envelope.xMin, envelope.yMax}, p1{envelope.xMax, envelope.yMax}, p2{envelope.xMax, envelope.yMin};
    Record record;
    // The rectangle is kept as its centre, half its width `a`, half its height `b` and the
    // direction of its width: an envelope from (0, 0) to (4, 2) gives centre (2, 1), a = 2, b = 1,
    // cosine 1 and sine 0. Without width the direction stays 0, which avoids dividing by `a`.
    record.centre = {(p0.x + p2.x) * 0.5, (p0.y + p2.y) * 0.5};
    record.a = 0.5 * Distance(p1, p0);
    if (record.a > 0) {
        record.cosine = 0.5 * (p1.x - p0.x) / record.a;
        record.sine = 0.5 * (p1.y - p0.y) / record.a;
    }
    record.b = 0.5 * Distance(p2, p1);
    record.cells = *range;
    // An item without width reaches as far as its radius, and the corners of another may lie a rounding error
    // beyond its envelope, which the margin of filing covers.
    const double radius = record.Radius();
    // For example, an item at x = 3 with y from 0 to 2 has radius 1 and reaches from 2 to 4 in x.
    const WKSEnvelope reach = record.a == 0 ? WKSEnvelope{record.centre.x - radius, record.centre.y - radius,
                                                          record.centre.x + radius, record.centre.y + radius}
                                            : envelope;
    const auto index = static_cast<uint32_t>(m_records.size());
    m_records.push_back(record);
    m_filings.push_back({item, reach});
    // `m_records`, `m_filings` and `m_visited` share one index, so they must grow together. 0
    // means not yet visited, because no query marks with stamp 0.
    m_visited.push_back(0);
    if (m_records.size() >= m_nextRefinement)
        Refine();
    else
        File(index);
    return true;
}

void OverlapGrid::File(uint32_t index) {
    const std::optional<CellRange> fine = FineCellsOf(Within(m_filings[index].reach.Expanded(m_margin), m_extent));
    // The limit grows with the cells on a side: 256 cells at a fine size of 128, 4096 at 2048. An
    // item over 20 by 20 cells is therefore large at 128, but may be filed in cells once the grid
    // is finer.
    const int64_t most = static_cast<int64_t>(c_mostFineCells) * (m_fineSize / c_fineSize);
    if (!fine ||
        static_cast<int64_t>(fine->lastColumn - fine->firstColumn + 1) * (fine->lastRow - fine->firstRow + 1) > most) {
        m_largeItems.push_back(index);
        return;
    }
    for (int column = fine->firstColumn; column <= fine->lastColumn; ++column) {
        for (int row = fine->firstRow; row <= fine->lastRow; ++row)
            m_fineCells[static_cast<size_t>(column) * m_fineSize + row].push_back(index);
    }
}

void OverlapGrid::Refine() {
    // The usual item: the median of the widths, and of the heights, of what the items reach.
    std::vector<double> widths, heights;
    widths.reserve(m_records.size());
    heights.reserve(m_records.size());
    for (const Filing& filing : m_filings) {
        widths.push_back(filing.reach.xMax - filing.reach.xMin);
        heights.push_back(filing.reach.yMax - filing.reach.yMin);
    }
    const auto median = [](std::vector<double>& values) {
        // Puts just the middle value in its place, without a full sort. It reorders the copies
        // made above, not the filings.
        std::ranges::nth_element(values, values.begin() + static_cast<ptrdiff_t>(values.size() / 2));
        return values[values.size() / 2];
    };
    const double width = median(widths), height = median(heights);
    const double extentWidth = m_extent.xMax - m_extent.xMin, extentHeight = m_extent.yMax - m_extent.yMin;
    const auto crowded = [&](int size) {
        return m_records.size() > static_cast<size_t>(c_itemsPerFineCell) * static_cast<size_t>(size) * size;
    };
    // Cells of half the usual item at the least.
    const auto fits = [&](int size) {
        // With an extent 1000 wide and a usual width of 5, size 256 fits, as two cells span 7.8,
        // but 512 does not, as two span 3.9.
        return !(width > 2 * extentWidth / size) && !(height > 2 * extentHeight / size);
    };
    int size = m_fineSize;
    while (size < c_finestSize && crowded(size) && fits(2 * size))
        size *= 2;
    // Where it stays crowded, the items' sizes may change as more come.
    m_nextRefinement = crowded(size) ? 2 * m_records.size()
                                     : static_cast<size_t>(c_itemsPerFineCell) * static_cast<size_t>(size) * size + 1;
    // The older records are already filed at this size, so just the newest, which `Add` has stored
    // but not filed, is left to do.
    if (size == m_fineSize) {
        File(static_cast<uint32_t>(m_records.size() - 1));
        return;
    }
    SetFineSize(size);
    // The large items are judged anew as well, since both the cells and the limit in `File` have
    // changed.
    m_largeItems.clear();
    for (uint32_t index = 0; index < m_records.size(); ++index)
        File(index);
}

bool OverlapGrid::Meets(const Record& r, const WKSEnvelope& q) const {
    const double radius = r.Radius();
    // Strict comparisons, here and below, let envelopes that merely touch count as meeting.
    if (q.xMin > r.centre.x + radius || r.centre.x - radius > q.xMax || q.yMin > r.centre.y + radius ||
        r.centre.y - radius > q.yMax)
        return false;
    // A record without width has no direction, and its corners cannot reject it.
    if (r.a == 0)
        return true;
    const WKSEnvelope corners = CornersOf(r);
    return !(q.xMin > corners.xMax || q.yMin > corners.yMax || corners.xMin > q.xMax || corners.yMin > q.yMax);
}

WKSEnvelope OverlapGrid::MeetingBox(const Record& r) {
    // A query meets both boxes, axis by axis, exactly when it meets the box of their bounds nearer the centre.
    const double radius = r.Radius();
    WKSEnvelope box{r.centre.x - radius, r.centre.y - radius, r.centre.x + radius, r.centre.y + radius};
    if (r.a == 0)
        return box;
    const WKSEnvelope corners = CornersOf(r);
    return {std::max(box.xMin, corners.xMin), std::max(box.yMin, corners.yMin), std::min(box.xMax, corners.xMax),
            std::min(box.yMax, corners.yMax)};
}

WKSEnvelope OverlapGrid::CornersOf(const Record& r) {
    double xMin = c_largest, yMin = c_largest, xMax = -c_largest, yMax = -c_largest;
    for (const double s : {-1.0, 1.0}) {
        for (const double t : {-1.0, 1.0}) {
            // Each corner is the centre plus or minus `a` along the direction and plus or minus
            // `b` across it. The signs run through all four corners, so the bounds hold whichever
            // way the direction points.
            const double x = r.centre.x + s * r.a * r.cosine - t * r.b * r.sine;
            const double y = r.centre.y + s * r.a * r.sine + t * r.b * r.cosine;
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    return {xMin, yMin, xMax, yMax};
}

bool OverlapGrid::Query(const WKSEnvelope& envelope, std::vector<size_t>& items) const {
    const std::optional<CellRange> range = CellsOf(envelope);
    if (!range)
        return false;
    const std::optional<CellRange> fine = FineCellsOf(Within(envelope, m_extent));
    // An item is filed once in a cell, and the large ones in none, so a query of one fine cell meets each once.
    const bool once = !fine || (fine->firstColumn == fine->lastColumn && fine->firstRow == fine->lastRow);
    // When the 32-bit stamp wraps to 0, marks from long ago could equal a coming stamp and hide
    // items, so all marks are wiped and counting starts again at 1. Though the method is const,
    // the marks and `m_found` are shared by the grid's queries, so one must end before the next
    // begins.
    if (!once && ++m_stamp == 0) {
        std::fill(m_visited.begin(), m_visited.end(), 0);
        m_stamp = 1;
    }
    // An item comes in the walk over the query's cells, column by column and row by row, at the first of them that
    // it lies in, and there in the order of addition.
    m_found.clear();
    const auto consider = [&](const auto& record, uint32_t index) {
        constexpr bool packed = std::is_same_v<std::decay_t<decltype(record)>, Packed>;
        if (!once) {
            if (m_visited[index] == m_stamp)
                return;
            // Marked before the tests, so an item that fails them is not tested again in the next
            // cell.
            m_visited[index] = m_stamp;
        }
        const CellRange& cells = record.cells;
        if (cells.firstColumn > range->lastColumn || cells.lastColumn < range->firstColumn ||
            cells.firstRow > range->lastRow || cells.lastRow < range->firstRow)
            return;
        if constexpr (packed) {
            const WKSEnvelope& box = record.box;
            if (envelope.xMin > box.xMax || envelope.yMin > box.yMax || box.xMin > envelope.xMax ||
                box.yMin > envelope.yMax)
                return;
        } else if (!Meets(record, envelope)) {
            return;
        }
        // The first coarse cell that item and query share is the larger of their first columns and
        // the larger of their first rows.
        const auto column = static_cast<uint64_t>(std::max(cells.firstColumn, range->firstColumn));
        const auto row = static_cast<uint64_t>(std::max(cells.firstRow, range->firstRow));
        size_t item = 0;
        if constexpr (packed)
            item = record.item;
        else
            item = m_filings[index].item;
        // The coarse cell goes in the high 32 bits and the index in the low ones. With 10 cells a
        // side, column 2, row 3 and index 7 give 23 above 7, so sorting by key restores the walk
        // order whatever the fine grid's size.
        m_found.emplace_back(((column * static_cast<uint64_t>(m_size) + row) << 32) | index, item);
    };
    if (fine) {
        for (int column = fine->firstColumn; column <= fine->lastColumn; ++column) {
            for (int row = fine->firstRow; row <= fine->lastRow; ++row) {
                const size_t cell = static_cast<size_t>(column) * m_fineSize + row;
                if (m_isPacked) {
                    for (uint32_t at = m_cellStart[cell]; at < m_cellStart[cell + 1]; ++at)
                        consider(m_packed[at], m_packed[at].index);
                } else {
                    for (const uint32_t index : m_fineCells[cell])
                        consider(m_records[index], index);
                }
            }
        }
    }
    // `Pack` leaves the large items out of its runs, so they are read from `m_records` in either
    // state.
    for (const uint32_t index : m_largeItems)
        consider(m_records[index], index);
    // The keys differ, each holding its record's index.
    std::ranges::sort(m_found, {}, &std::pair<uint64_t, size_t>::first);
    for (const auto& [key, item] : m_found)
        items.push_back(item);
    // True even when nothing was found; false tells of an envelope outside the grid or a missing
    // `Init`.
    return true;
}

}  // namespace kessaline
