/*
 * Turns windows of a raster view into cells, drawing them from the stored bands behind the view.
 * Read yields doubles: it shifts, resamples or warps the source cells, flags those without data in
 * m_missing, then applies clip, lookup, stretch, fitting and NoData in that order. ReadStored
 * gives cells directly in a pixel type and returns false where that cannot be done, possibly after
 * writing part of the buffer. A reader keeps its open stores, buffers and flags from call to call,
 * so one reader must not serve two threads at once. The pool at the end lends each reader to one
 * taker at a time, and SourceHandles lets readers pass open cell stores on to one another.
 */
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "host/data/fault_injection.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_cells.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/resampling_kernels.h"
#include "host/data/raster/stored_transformation.h"
#include "host/data/run_outputs.h"

namespace kessaline {

using namespace raster_internal;

// A locked store of idle handles, keyed by storage path. A handle taken from it belongs wholly to
// the taker until it is given back, so the lock is held for the lookup and not for the reading.
class Raster::SourceHandles {
public:
    /// A free handle of the source, else none.
    std::unique_ptr<RasterStore> Take(const String& storagePath) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_free.find(storagePath);
        if (found == m_free.end())
            return nullptr;
        std::unique_ptr<RasterStore> store = std::move(found->second);
        // The entry goes together with the pointer moved out of it; an entry left behind would
        // hand a null store to the next taker.
        m_free.erase(found);
        return store;
    }

    void Give(const String& storagePath, std::unique_ptr<RasterStore> store) {
        const std::lock_guard lock(m_mutex);
        m_free.emplace(storagePath, std::move(store));
    }

private:
    std::mutex m_mutex;
    // Several handles of one path can lie free at once, as many as readers had open side by side,
    // hence a multimap.
    std::multimap<String, std::unique_ptr<RasterStore>> m_free;
};

// Starts an empty set of handles in place of any earlier one. Holders of the earlier set keep it
// alive through their own shared pointer.
void Raster::ShareSourceHandles() {
    m_sourceHandles = std::make_shared<SourceHandles>();
}

RasterStore& RasterReader::StoreOf(const RasterDataset& dataset) {
    // The subscript creates an empty slot for a new path. If opening throws, the slot stays null
    // and the next call tries again.
    std::unique_ptr<RasterStore>& store = m_stores[dataset.Location().storagePath];
    if (!store)
        store = dataset.OpenStore();
    return *store;
}

// Looks in three places, cheapest first: the reader's own open stores, the free handles shared
// with other readers, and at last a newly opened store. The reference holds until LeaveCellHandles
// gives the store away.
RasterStore& RasterReader::CellStoreOf(const RasterDataset& dataset) {
    const String& path = dataset.Location().storagePath;
    std::unique_ptr<RasterStore>& store = m_cellStores[path];
    if (!store && m_handles)
        store = m_handles->Take(path);
    if (!store)
        store = dataset.OpenCellStore();
    return *store;
}

RasterReader::~RasterReader() {
    LeaveCellHandles();
}

// Hands the cell stores over to the shared handles, from where another reader can take them. The
// stores opened by StoreOf stay with this reader. Without shared handles nothing is moved and the
// stores close with the reader.
void RasterReader::LeaveCellHandles() {
    if (!m_handles)
        return;
    for (auto& [path, store] : m_cellStores) {
        // A slot is null where opening its store threw, and a null handle must not be passed on.
        if (store)
            m_handles->Give(path, std::move(store));
    }
    // The pointers have been moved out. Clearing the slots makes the next CellStoreOf call take or
    // open a handle again, and makes a second call of this method do nothing.
    m_cellStores.clear();
}

// Flags the cells whose centres lie outside the polygon, by scanning each row from left to right;
// it never clears a flag. Each crossing passed turns inside to outside or back. With crossings at
// 2.0 and 5.0, the centres 2.5, 3.5 and 4.5 are inside, and those at 1.5 and 5.5 are flagged.
void RasterReader::MaskOutside(const PointLocator& polygon, const RasterGrid& view, const CellWindow& window) {
    for (int64_t r = 0; r < window.rows; ++r) {
        const double y = view.top - (static_cast<double>(window.row + r) + 0.5) * view.cellHeight;
        // The scan moves forward through the crossings once per row, so it relies on them being in
        // ascending order.
        const std::vector<double> crossings = polygon.CrossingsAt(y);
        size_t next = 0;
        bool inside = false;
        for (int64_t c = 0; c < window.columns; ++c) {
            const double x = view.left + (static_cast<double>(window.column + c) + 0.5) * view.cellWidth;
            // A centre exactly on a crossing counts as past it: with crossings at 2.0 and 5.0, a
            // centre at 2.0 is inside and one at 5.0 is outside. The loop takes several crossings
            // at once where they fall between two centres.
            for (; next < crossings.size() && crossings[next] <= x; ++next)
                inside = !inside;
            if (!inside)
                m_missing[static_cast<size_t>(r * window.columns + c)] = true;
        }
    }
}

// Reads source cells as doubles, the window being in the source's own columns and rows.
// Transparency of a separate alpha band is expressed as NaN, which callers already count as
// missing, so they need no alpha test of their own.
void RasterReader::ReadSource(RasterStore& store, const Raster::Band& band, const CellWindow& window, double* cells) {
    const std::optional<int> alpha = m_raster.AlphaMaskOf(band);
    // The store hides what its mask hides; an alpha band that the view carries keeps the transparency itself.
    if (!alpha && m_raster.CarriesAlphaOf(band))
        store.ReadBeneathAlpha(band.index, window, cells);
    else
        store.Read(band.index, window, cells);
    if (!alpha)
        return;
    // The alpha of the same window is read into a buffer kept between calls. Just an alpha of
    // exactly 0 hides a cell; a partly transparent one keeps its value.
    m_alpha.resize(static_cast<size_t>(window.CellCount()));
    store.Read(*alpha, window, m_alpha.data());
    for (size_t i = 0; i < m_alpha.size(); ++i)
        if (m_alpha[i] == 0)
            cells[i] = std::numeric_limits<double>::quiet_NaN();
}

// Fills the cells with the view's values and leaves m_missing and m_anyMissing describing this
// window. It works in two stages: the first brings in source values and flags, by one of three
// routes, and the second turns them into values of the view's type.
void RasterReader::Read(int bandIndex, const CellWindow& window, double* cells) {
    InjectedFault::Check(DataOperation::Read);
    const size_t count = static_cast<size_t>(window.CellCount());
    // ReadResampledStored may have computed this very window already and left it in m_strip. The
    // exchange takes the note out whether or not it matches, so a strip is used at most once and
    // never after other work has reused the buffers. On a match m_missing and m_anyMissing still
    // describe that strip.
    if (const std::optional<std::pair<int, CellWindow>> warped = std::exchange(m_warped, std::nullopt);
        warped && warped->first == bandIndex && warped->second.column == window.column &&
        warped->second.row == window.row && warped->second.columns == window.columns &&
        warped->second.rows == window.rows) {
        // ReadResampledStored passes m_strip itself as the destination, and copy_n must not be
        // given a destination that starts at its source.
        if (cells != m_strip.get())
            std::copy_n(m_strip.get(), count, cells);
        return;
    }
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid& source = band.dataset.Grid();
    // Where the view goes by the mask alone, a cell that equals the source's NoData is data, so
    // the value is not looked for at all.
    const std::optional<double> sourceNoData =
        m_raster.m_readsMaskAlone ? std::nullopt : band.dataset.NoData(band.index);
    m_missing.assign(count, false);
    RasterStore& store = CellStoreOf(band.dataset);
    const std::optional<double> ignored = m_raster.IgnoredOf(band);
    const auto isMissing = [&](double value) {
        return std::isnan(value) || (sourceNoData && value == *sourceNoData) || (ignored && value == *ignored);
    };

    const std::optional<std::pair<int64_t, int64_t>> aligned = AlignedOffset(source);
    if (m_raster.m_placement) {
        // This route sets m_missing itself. Its cells then pass through the same second stage as
        // those of the other routes.
        ReadPlaced(bandIndex, window, cells);
    } else if (aligned) {
        // Whole cells of the source, shifted.
        const auto [dc, dr] = *aligned;
        // The overlap of window and source, in view cells. For a window of columns 0 to 9 and a
        // source of 5 columns shifted by 3, c0 is 3 and c1 is 8. Five columns are then read from
        // source column 0 and land from the fourth cell of each output row.
        const int64_t c0 = std::max<int64_t>(window.column, dc), r0 = std::max<int64_t>(window.row, dr);
        const int64_t c1 = std::min(window.column + window.columns, dc + source.columns);
        const int64_t r1 = std::min(window.row + window.rows, dr + source.rows);
        const bool within = c1 > c0 && r1 > r0;
        // Where the window reaches beyond the source, its cells are missing but for those read.
        const bool beyond = !within || c0 > window.column || r0 > window.row || c1 < window.column + window.columns ||
                            r1 < window.row + window.rows;
        // Flags start as true here, so that cells outside the overlap stay missing without being
        // visited.
        if (beyond)
            std::fill(m_missing.begin(), m_missing.end(), true);
        if (within) {
            const CellWindow inside{c0 - dc, r0 - dr, c1 - c0, r1 - r0};
            m_source->resize(static_cast<size_t>(inside.CellCount()));
            ReadSource(store, band, inside, m_source->data());
            for (int64_t r = 0; r < inside.rows; ++r) {
                const size_t first = static_cast<size_t>((r0 - window.row + r) * window.columns + (c0 - window.column));
                const double* row = m_source->data() + r * inside.columns;
                std::copy_n(row, inside.columns, cells + first);
                for (int64_t c = 0; c < inside.columns; ++c) {
                    // A flag is written only where it can differ from its start. Without cells
                    // beyond the source, the flags are already false and just the missing cells
                    // need a write; otherwise they are all true and each cell read must set its
                    // own.
                    if (const bool missing = isMissing(row[c]); missing || beyond)
                        m_missing[first + static_cast<size_t>(c)] = missing;
                }
            }
        }
    } else {
        // Extra source cells on each side, so that kernels at the window's edge find their
        // neighbours in the block read: two for the four taps of cubic, one for the others.
        const int margin = m_raster.m_resampling == Resampling::Cubic ? 2 : 1;
        const Axis columns = AxisOf(window.column, window.columns, view.left, view.cellWidth, source.left,
                                    source.cellWidth, source.columns, 1, margin);
        const Axis rows = AxisOf(window.row, window.rows, view.top, view.cellHeight, source.top, source.cellHeight,
                                 source.rows, -1, margin);
        // Every cell is read where there are any; `at` looks at none where there are not.
        m_source->resize(static_cast<size_t>(columns.count * rows.count));
        if (columns.count > 0 && rows.count > 0)
            ReadSource(store, band, {columns.first, rows.first, columns.count, rows.count}, m_source->data());
        // Looks up a source cell by its place in the source, not in the block read. It returns
        // false both outside the block and for a cell without data; in the second case the value
        // has been written all the same, so callers must go by the result.
        const auto at = [&](int64_t column, int64_t row, double& value) {
            if (column < columns.first || row < rows.first || column >= columns.first + columns.count ||
                row >= rows.first + rows.count)
                return false;
            value = (*m_source)[static_cast<size_t>((row - rows.first) * columns.count + (column - columns.first))];
            return !isMissing(value);
        };
        // Source cells per view cell, along each axis. A view of 30 units over a source of 10 has
        // a span of 3, and the majority vote then covers 1.5 source cells to each side of the
        // centre.
        const double spanX = view.cellWidth / source.cellWidth, spanY = view.cellHeight / source.cellHeight;
        std::map<double, int> votes;
        const bool cubic = m_raster.m_resampling == Resampling::Cubic;
        const bool interpolated = cubic || m_raster.m_resampling == Resampling::Bilinear;
        // Which source cells have data, once, for kernels that lie wholly within what was read; none are kept where
        // every one has.
        std::vector<uint8_t> present;
        // Stays 1 when no flags are kept, and drops to 0 at the first cell without data. It opens
        // the quick routes below, which do not test single cells.
        uint8_t allPresent = 1;
        if (interpolated) {
            // Through plain pointers, as a byte written could otherwise change the vectors for all the compiler knows.
            const double* read = m_source->data();
            const size_t size = m_source->size();
            // Cells of whole numbers are never not a number: without NoData they all have data.
            bool anyNan = false;
            // The scan for NaN is needed just where nothing but NaN can mark a missing cell: real
            // types, masked sources, and sources hidden by an alpha band, for which ReadSource
            // writes NaN.
            if (!sourceNoData && !ignored &&
                (IsFloatingPoint(band.dataset.GetPixelType()) || band.dataset.Shape().masked ||
                 m_raster.AlphaMaskOf(band))) {
                for (size_t i = 0; i < size; ++i)
                    anyNan |= std::isnan(read[i]);
            }
            if (sourceNoData || ignored || anyNan)
                present.resize(size);
            uint8_t* flags = present.data();
            if (present.empty()) {
                // Every cell has data.
            } else if (!sourceNoData && !ignored) {
                for (size_t i = 0; i < size; ++i) {
                    flags[i] = !std::isnan(read[i]);
                    allPresent &= flags[i];
                }
            } else {
                for (size_t i = 0; i < size; ++i) {
                    // The full test is kept for sources with a NoData or an ignored value; the
                    // loop above needs to look for NaN alone.
                    flags[i] = !isMissing(read[i]);
                    allPresent &= flags[i];
                }
            }
        }
        const int reach = cubic ? 2 : 1;
        std::vector<int64_t> firstColumns, firstRows;
        std::vector<double> columnWeights, rowWeights;
        if (interpolated) {
            // The weights depend on the column or the row alone, so they are worked out once per
            // axis and multiplied per cell, rather than once for each cell of the window.
            KernelsOf(columns.centres, cubic, firstColumns, columnWeights);
            KernelsOf(rows.centres, cubic, firstRows, rowWeights);
        }
        // Where every cell read has data, the kernels wholly within them are summed at once, as below.
        std::optional<BilinearWindow> within;
        // The test of allPresent comes first because the flags are an empty vector when every cell
        // has data, and indexing that would be out of bounds.
        const auto has = [&present, allPresent](size_t cell) { return allPresent || present[cell]; };
        if (m_raster.m_resampling == Resampling::Bilinear && !m_source->empty() && allPresent) {
            // Writes the cells whose kernels lie within the source straight into the output. The
            // loop below must skip exactly those, and fills in the edges.
            within.emplace(view, source, window);
            within->Resample(m_source->data(), cells);
        }
        // A row whose kernels all lie within was summed whole above.
        bool everyColumnWithin = within.has_value();
        for (int64_t c = 0; everyColumnWithin && c < window.columns; ++c)
            everyColumnWithin = within->ColumnWithin(c);
        for (int64_t r = 0; r < window.rows; ++r) {
            if (everyColumnWithin && within->RowWithin(r))
                continue;
            const double y = rows.centres[r];
            for (int64_t c = 0; c < window.columns; ++c) {
                if (within && within->Within(c, r))
                    continue;
                const double x = columns.centres[c];
                const size_t out = static_cast<size_t>(r * window.columns + c);
                double value = 0;
                bool found = false;
                // Cells whose centre falls outside the source stay at 0 and not found. As x and y
                // are not negative past this test, the casts below round down to the source cell
                // that holds the centre.
                if (x >= 0 && y >= 0 && x < static_cast<double>(source.columns) &&
                    y < static_cast<double>(source.rows)) {
                    switch (m_raster.m_resampling) {
                        case Resampling::Nearest:
                            found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        case Resampling::Majority: {
                            // Where no cell with data is met in the box, the cell under the centre
                            // is tried. That also serves views finer than the source, whose box
                            // may hold no source centre.
                            found = MostFrequent(x - spanX / 2, x + spanX / 2, y - spanY / 2, y + spanY / 2, at, votes,
                                                 value) ||
                                    at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        }
                        case Resampling::Bilinear:
                        case Resampling::Cubic: {
                            // A cell whose centre falls on a source cell without data has none, as the format
                            // library's warper has it: the cells beside a gap do not reach into it.
                            if (double centre = 0;
                                !allPresent && !at(static_cast<int64_t>(x), static_cast<int64_t>(y), centre))
                                break;
                            // Bilinear uses 2 taps per axis and cubic 4, so the weights of row r
                            // start at r times that number: row 3 of a cubic view has those at 12
                            // to 15.
                            const size_t taps = 2 * static_cast<size_t>(reach);
                            const double* wys = &rowWeights[static_cast<size_t>(r) * taps];
                            const double* wxs = &columnWeights[static_cast<size_t>(c) * taps];
                            double sum = 0, weights = 0;
                            // The kernel's first cell relative to the block read: with a block
                            // from source column 10 and a kernel from column 12, fc is 2. The test
                            // below makes sure that all taps lie in the block, so the sums can
                            // index it directly.
                            const int64_t fc = firstColumns[c] - columns.first, fr = firstRows[r] - rows.first;
                            const auto span = static_cast<int64_t>(taps);
                            if (fc >= 0 && fr >= 0 && fc + span <= columns.count && fr + span <= rows.count) {
                                const size_t top = static_cast<size_t>(fr * columns.count + fc);
                                const size_t bottom = top + static_cast<size_t>(columns.count);
                                if (!cubic && has(top) && has(top + 1) && has(bottom) && has(bottom + 1)) {
                                    // The same sums, of four cells that all have data.
                                    const std::optional<double> four =
                                        BilinearOf(m_source->data() + top, m_source->data() + bottom, wxs, wys);
                                    // No result here is not yet a missing cell: control then falls
                                    // through to the general sums below.
                                    found = four.has_value();
                                    if (found) {
                                        value = *four;
                                        break;
                                    }
                                }
                                // The same sums as below, without testing each source cell's place.
                                for (size_t ky = 0; ky < taps; ++ky) {
                                    const size_t line =
                                        static_cast<size_t>((fr + static_cast<int64_t>(ky)) * columns.count + fc);
                                    const double wy = wys[ky];
                                    for (size_t kx = 0; kx < taps; ++kx) {
                                        const double wx = wxs[kx];
                                        // Cells of zero weight are passed over, so a missing
                                        // neighbour that would add nothing has no effect either.
                                        if (wx * wy != 0 && has(line + kx)) {
                                            sum += wx * wy * (*m_source)[line + kx];
                                            weights += wx * wy;
                                        }
                                    }
                                }
                                // Dividing by the weights met makes up for missing cells. With
                                // four weights of 0.25 and one cell missing, values of 10, 20 and
                                // 30 sum to 15 over 0.75, which gives 20. Where the weights nearly
                                // cancel or no cell has data, the division would be meaningless,
                                // and the cell under the centre is taken.
                                found = weights > 1e-12;
                                if (found)
                                    value = sum / weights;
                                else
                                    found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                                break;
                            }
                            // Kernels that reach past the block read come here. Their taps are
                            // addressed by source column and row, and `at` drops those outside, so
                            // at an edge the result is the weighted mean of the cells that exist.
                            for (size_t ky = 0; ky < taps; ++ky) {
                                const int64_t sr = firstRows[r] + static_cast<int64_t>(ky);
                                const double wy = wys[ky];
                                for (size_t kx = 0; kx < taps; ++kx) {
                                    const int64_t sc = firstColumns[c] + static_cast<int64_t>(kx);
                                    const double wx = wxs[kx];
                                    double v = 0;
                                    if (wx * wy != 0 && at(sc, sr, v)) {
                                        sum += wx * wy * v;
                                        weights += wx * wy;
                                    }
                                }
                            }
                            found = weights > 1e-12;
                            if (found)
                                value = sum / weights;
                            else
                                found = at(static_cast<int64_t>(x), static_cast<int64_t>(y), value);
                            break;
                        }
                    }
                }
                // The value is stored even for a missing cell, since a NaN found in the source may
                // be kept as it is by the second stage.
                cells[out] = value;
                m_missing[out] = !found;
            }
        }
    }

    // Clipping comes before the second stage, so that clipped cells take the NoData with the other
    // missing ones and are neither stretched nor counted as converted.
    if (m_raster.m_clipShape)
        MaskOutside(*m_raster.m_clipShape, view, window);
    const std::optional<double> noData = m_raster.NoDataOf(bandIndex);
    // Without a NoData value, a cell that is not a number stays one where the cells are reals.
    const bool keepsNan = !noData && IsFloatingPoint(m_raster.m_pixelType);
    const PixelRange range = RangeOf(m_raster.m_pixelType);
    const bool whole = !IsFloatingPoint(m_raster.m_pixelType);
    // Taken once, as the writes to the cells could otherwise reach them for all the compiler knows.
    const double empty = noData.value_or(0), off = noData ? m_raster.m_offNoData : 0;
    const auto* const lookup = band.lookup ? &*band.lookup : nullptr;
    const auto* const stretch = band.stretch ? &*band.stretch : nullptr;
    // Where the view's type does not hold every value of the source's, the cells that it changes are counted.
    const bool converts = m_raster.Converts(band);
    const PixelType sourceType = band.dataset.GetPixelType(), ownType = m_raster.m_pixelType;
    const bool tentative = noData && m_raster.m_tentativeNoData;
    bool anyMissing = false, metNoData = false;
    for (size_t i = 0; i < count; ++i) {
        if (m_missing[i]) {
            anyMissing = true;
            if (!(keepsNan && std::isnan(cells[i])))
                cells[i] = empty;
            continue;
        }
        double value = cells[i];
        if (lookup) {
            // The table is indexed from its first value: with first 10 and 3 entries, 11.2 rounds
            // to 11 and takes the second entry, while 13 falls beyond the table. A value without
            // an entry, or with a NaN entry, becomes missing even though the source had data.
            const double at = std::round(value) - static_cast<double>(lookup->first);
            value = at >= 0 && at < static_cast<double>(lookup->values.size()) ? lookup->values[static_cast<size_t>(at)]
                                                                               : std::nan("");
            if (std::isnan(value)) {
                m_missing[i] = true;
                anyMissing = true;
                cells[i] = empty;
                continue;
            }
        }
        if (stretch) {
            const auto& [from, to] = *stretch;
            const double width = from.maximum - from.minimum;
            // Maps one range linearly onto the other. From 0 to 200 onto 0 to 255, 50 becomes
            // 63.75, while 250 would be 318.75 and is clamped to 255. A source range of no width
            // would divide by zero and gives the lower end instead.
            value = width > 0 ? to.minimum + (value - from.minimum) * (to.maximum - to.minimum) / width : to.minimum;
            value = std::clamp(value, to.minimum, to.maximum);
        }
        if (converts) {
            // Compares the value as the source's type has it with what the view's type keeps. 300
            // from a U16 source cannot survive in a U8 view, so it is noted. This must precede the
            // fitting below, which overwrites the value.
            const double before = KeptAs(value, sourceType), kept = KeptIn(value, ownType, range, whole);
            if (kept != before && !std::isnan(before))
                m_converted.Note(before, kept, sourceType);
        }
        // Fitting goes before the NoData tests because it can bring a value onto the NoData: 254.8
        // rounded into a whole type becomes 255, which may be what marks a missing cell.
        value = Fitted(value, range, whole);
        // Data that equals the NoData would read as missing. Whole cells move by `off`, so with a
        // NoData of 0 and a step of 1 they become 1; reals move to the next number in that
        // direction, the smallest change there is.
        if (off != 0 && value == empty)
            value = whole ? value + off : std::nextafter(value, off > 0 ? c_infinity : -c_infinity);
        metNoData |= tentative && value == empty;
        cells[i] = value;
    }
    m_anyMissing = anyMissing;
    // Gathered over all reads of this reader, unlike m_anyMissing, which describes the last window
    // alone.
    m_metNoData |= metNoData;
}

// The view column and row at which the source's first cell lies, or none where the view does not
// read cell for cell. A source starting 30 units right of the view's left edge, with cells of 10,
// gives a column offset of 3; it is negative for a source starting further left.
std::optional<std::pair<int64_t, int64_t>> RasterReader::AlignedOffset(const RasterGrid& source) const {
    const RasterGrid& view = m_raster.m_grid;
    if (!m_raster.ReadsCellForCell(source))
        return std::nullopt;
    // Divisions of coordinates can land just beside the whole number, such as 2.9999999, so the
    // offset is rounded rather than cut.
    return std::pair(std::llround(view.ColumnAt(source.left)), std::llround(view.RowAt(source.top)));
}

// Serves ReadStored where cells must be resampled or warped. A moved view is first warped directly
// in the type asked for; failing that, whole types are computed as doubles by Read and then
// converted. Real types have no such second way and return false.
bool RasterReader::ReadResampledStored(int bandIndex, const CellWindow& window, PixelType type, void* cells) {
    if (m_raster.m_placement) {
        if (const std::optional<bool> warped = ReadWarpedStored(bandIndex, window, type, cells))
            return *warped;
    }
    if (IsFloatingPoint(type))
        return false;
    const PixelRange range = RangeOf(type);
    // A view of the type has rounded its values to it already.
    const bool fitted = type == m_raster.m_pixelType;
    const auto bytes = static_cast<size_t>(StoredBytes(type));
    // In strips, as the writer reads a view, so that what is read of a finer source stays small; a moved view's
    // cells come from the warper a window at a time.
    const int64_t stripRows = m_raster.m_placement ? window.rows : c_stripRows;
    for (int64_t row = 0; row < window.rows; row += stripRows) {
        const CellWindow strip{window.column, window.row + row, window.columns, std::min(stripRows, window.rows - row)};
        const auto count = static_cast<size_t>(strip.CellCount());
        // The strip buffer just grows, so later strips and windows of the same or smaller size
        // reuse it.
        if (m_stripCells < count) {
            m_strip = std::make_unique_for_overwrite<double[]>(count);
            m_stripCells = count;
        }
        const std::span<double> values(m_strip.get(), count);
        // `Read` gives every cell of a view that resamples its sources in place; the warper may leave some.
        if (m_raster.m_placement)
            std::ranges::fill(values, 0.0);
        Read(bandIndex, strip, values.data());
        // A missing cell ends the stored route, as strips already written may stay in the buffer.
        // For a moved view the strip is the whole window, so the note left in m_warped spares the
        // next Read of the same band and window a second warp.
        if (m_anyMissing) {
            if (m_raster.m_placement)
                m_warped.emplace(bandIndex, strip);
            return false;
        }
        if (!fitted) {
            for (double& value : values)
                value = Fitted(value, range, true);
        }
        // The row is counted from the window's top, so each strip lands directly after the one
        // before it.
        if (!DoublesToStored(type, values,
                             static_cast<std::byte*>(cells) + static_cast<size_t>(row * window.columns) * bytes))
            return false;
    }
    return true;
}

namespace {

// Both branches assign, so the loop writes back unchanged the cells that are numbers.
template <class Real>
void NanCellsTakeOf(Real* cells, size_t count, double value) {
    const auto taken = static_cast<Real>(value);
    for (size_t i = 0; i < count; ++i)
        cells[i] = std::isnan(cells[i]) ? taken : cells[i];
}

/// Reals stored as `type` that are not a number take `value`, which the type holds.
void NanCellsTake(PixelType type, size_t count, double value, void* cells) {
    if (type == PixelType::F32)
        NanCellsTakeOf(static_cast<float*>(cells), count, value);
    else if (type == PixelType::F64)
        NanCellsTakeOf(static_cast<double*>(cells), count, value);
}

}  // namespace

bool RasterReader::ReadComplexStored(int bandIndex, const CellWindow& window, PixelType type, void* cells) {
    // Accepts the view's own complex type or the wider type paired with it; any other is refused
    // before a cell is touched.
    const std::optional<PixelType> complex = m_raster.ComplexCells();
    if (!complex || (type != *complex && WiderType(*complex) != type))
        return false;
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& source = band.dataset.Grid();
    const RasterGrid& view = m_raster.m_grid;
    const auto bytes = static_cast<size_t>(StoredBytes(type));
    auto* out = static_cast<std::byte*>(cells);
    // A cell beyond the source has no data: its real part is the NoData, its imaginary part 0.
    FillComplex(type, m_raster.NoDataOf(bandIndex).value_or(0), out, static_cast<size_t>(window.CellCount()));
    RasterStore& store = CellStoreOf(band.dataset);
    InjectedFault::Check(DataOperation::Read);
    if (const std::optional<std::pair<int64_t, int64_t>> aligned = AlignedOffset(source)) {
        const auto [dc, dr] = *aligned;
        const int64_t c0 = std::max<int64_t>(window.column, dc), r0 = std::max<int64_t>(window.row, dr);
        const int64_t c1 = std::min(window.column + window.columns, dc + source.columns);
        const int64_t r1 = std::min(window.row + window.rows, dr + source.rows);
        // No overlap: the fill above is the result.
        if (c1 <= c0 || r1 <= r0)
            return true;
        const CellWindow inside{c0 - dc, r0 - dr, c1 - c0, r1 - r0};
        std::vector<std::byte> read(static_cast<size_t>(inside.CellCount()) * bytes);
        if (!store.ReadStored(band.index, inside, type, read.data()))
            return false;
        for (int64_t r = 0; r < inside.rows; ++r)
            std::copy_n(
                read.data() + static_cast<size_t>(r * inside.columns) * bytes,
                static_cast<size_t>(inside.columns) * bytes,
                out + (static_cast<size_t>((r0 - window.row + r) * window.columns + (c0 - window.column))) * bytes);
        return true;
    }
    // By NEAREST: the source cell on which each cell's centre falls.
    const Axis columns = AxisOf(window.column, window.columns, view.left, view.cellWidth, source.left, source.cellWidth,
                                source.columns, 1, 0);
    const Axis rows =
        AxisOf(window.row, window.rows, view.top, view.cellHeight, source.top, source.cellHeight, source.rows, -1, 0);
    if (columns.count <= 0 || rows.count <= 0)
        return true;
    std::vector<std::byte> read(static_cast<size_t>(columns.count * rows.count) * bytes);
    if (!store.ReadStored(band.index, {columns.first, rows.first, columns.count, rows.count}, type, read.data()))
        return false;
    for (int64_t r = 0; r < window.rows; ++r) {
        const double y = rows.centres[static_cast<size_t>(r)];
        const auto sr = static_cast<int64_t>(std::floor(y));
        // Rows and columns off the source or outside the block read keep the fill from above.
        if (!(y >= 0) || sr < rows.first || sr >= rows.first + rows.count)
            continue;
        for (int64_t c = 0; c < window.columns; ++c) {
            const double x = columns.centres[static_cast<size_t>(c)];
            const auto sc = static_cast<int64_t>(std::floor(x));
            if (!(x >= 0) || sc < columns.first || sc >= columns.first + columns.count)
                continue;
            std::copy_n(
                read.data() + static_cast<size_t>((sr - rows.first) * columns.count + sc - columns.first) * bytes,
                bytes, out + static_cast<size_t>(r * window.columns + c) * bytes);
        }
    }
    return true;
}

// Gives cells in the stored type without passing through doubles, provided the result matches what
// Read would give. The conditions are gathered first, and false means that the cells have to be
// got through Read.
bool RasterReader::ReadStored(int bandIndex, const CellWindow& window, PixelType type, void* cells) {
    if (IsComplex(type))
        return ReadComplexStored(bandIndex, window, type, cells);
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& source = band.dataset.Grid();
    const std::optional<double> sourceNoData = band.dataset.NoData(band.index), noData = m_raster.NoDataOf(bandIndex);
    // A cell with no data would take the view's NoData: every cell has data, or both have the same NoData. A real
    // that is not a number has none. The cells of a moved view that have none take its NoData as they are warped.
    const bool warped = m_raster.m_placement && !AlignedOffset(source);
    // Reals read cell for cell where the view and its source have one NoData, or the source none, are given with the
    // cells that are not a number taking it, as `Read` gives them.
    const bool nanToNoData = IsFloatingPoint(type) && !warped && noData && !std::isnan(*noData) &&
                             (!sourceNoData || *sourceNoData == *noData) && !m_raster.m_tentativeNoData;
    // For whole types, a source NoData of 255 passes with a view NoData of 255, and a source
    // without one passes too; 255 against 0 does not, as each such cell would need rewriting.
    const bool sameNoData = IsFloatingPoint(type) ? (!noData && !sourceNoData) || (warped && noData) || nanToNoData
                                                  : !sourceNoData || (noData && *noData == *sourceNoData);
    // The view's values hold every one of the type.
    const PixelRange own = RangeOf(type), shown = RangeOf(m_raster.m_pixelType);
    // The limits of the type must lie within those of the view, and reals need a view of reals: U8
    // cells fit an S16 view, whereas F32 cells do not fit a view of whole numbers even if its
    // range is wide.
    const bool holds = own.minimum >= shown.minimum && own.maximum <= shown.maximum &&
                       (IsFloatingPoint(m_raster.m_pixelType) || !IsFloatingPoint(type));
    // The warper gives a moved view's cells in any type that holds the source's.
    const PixelType sourceType = band.dataset.GetPixelType();
    const bool typed = type == sourceType || (m_raster.m_placement && HoldsEveryValue(type, sourceType));
    // Everything that Read would do to single cells rules out the direct way: lookup, stretch,
    // ignored values, the step off the NoData, clipping and alpha.
    if (!holds || !typed || !sameNoData || band.lookup || band.stretch || m_raster.IgnoredOf(band) ||
        m_raster.m_offNoData != 0 || m_raster.m_clipShape || m_raster.AlphaMaskOf(band))
        return false;
    const std::optional<std::pair<int64_t, int64_t>> aligned = AlignedOffset(source);
    if (!aligned)
        return ReadResampledStored(bandIndex, window, type, cells);
    // The offset is where the source starts in the view, so it is subtracted: view column 5 with
    // an offset of 3 is source column 2.
    const CellWindow inside{window.column - aligned->first, window.row - aligned->second, window.columns, window.rows};
    // The window must lie wholly in the source. Cells beyond it would need the NoData, which this
    // route does not write.
    if (inside.column < 0 || inside.row < 0 || inside.column + inside.columns > source.columns ||
        inside.row + inside.rows > source.rows)
        return false;
    InjectedFault::Check(DataOperation::Read);
    if (!CellStoreOf(band.dataset).ReadStored(band.index, inside, type, cells))
        return false;
    if (nanToNoData)
        NanCellsTake(type, static_cast<size_t>(window.CellCount()), *noData, cells);
    return true;
}

namespace {

/// A position in the cells of one grid, in those of the other, through a step of the placement.
bool MapCell(const RasterPlacement& placement, const RasterGrid& from, const RasterGrid& to,
             bool (RasterPlacement::*step)(WKSPoint&) const, double& column, double& row) {
    WKSPoint point{from.left + column * from.cellWidth, from.top - row * from.cellHeight};
    if (!(placement.*step)(point))
        return false;
    column = to.ColumnAt(point.x);
    row = to.RowAt(point.y);
    return true;
}

/// The units of a whole turn of a geographic system; 0 for any other.
double TurnOf(const SpatialReference& reference) {
    if (!reference.IsGeographic())
        return 0;
    // The equator's length over the length of one unit. For a semi-major axis of 6378137 metres
    // and about 111319.49 metres per degree this is 360.
    const double turn = 2 * std::numbers::pi * reference.GetEllipsoid().semiMajorAxis / reference.MetersPerUnit();
    return std::isfinite(turn) && turn > 0 ? turn : 0;
}

/// A column beyond a band of `columns` whose cells come round after `period` of them, as a band in degrees does after
/// 360, moved onto the band's cell of the same longitude where it has one: a band of every longitude is read round.
double RoundColumn(double column, double period, int64_t columns) {
    if (!(period > 0) || (column >= 0 && column < static_cast<double>(columns)))
        return column;
    const double round = column - period * std::floor(column / period);
    return round < static_cast<double>(columns) ? round : column;
}

/// The band's outline and, for a band in degrees, the rows of its poles, each at evenly spaced points, with their
/// images in the view.
std::vector<CellLandmark> LandmarksOf(const RasterPlacement& placement, const RasterGrid& view,
                                      const RasterGrid& source, double turn) {
    const auto columns = static_cast<double>(source.columns), rows = static_cast<double>(source.rows);
    std::vector<double> lines{0, rows};
    // A quarter turn is the latitude of a pole, 90 in degrees. A pole's row is added just where it
    // lies strictly inside the band, the outer rows being in the list already.
    for (const double latitude : {turn / 4, -turn / 4}) {
        const double row = source.RowAt(latitude);
        if (turn > 0 && row > 0 && row < rows)
            lines.push_back(row);
    }
    std::vector<CellLandmark> landmarks;
    const auto add = [&](double column, double row) {
        double x = column, y = row;
        // Points that the placement cannot map, or maps to infinity, are left out, so the list may
        // be shorter than the number of points tried, or empty.
        if (MapCell(placement, source, view, &RasterPlacement::ToView, x, y) && std::isfinite(x) && std::isfinite(y))
            landmarks.push_back({column, row, x, y});
    };
    constexpr int c_steps = 64;
    for (int i = 0; i <= c_steps; ++i) {
        const double share = static_cast<double>(i) / c_steps;
        for (const double row : lines)
            add(share * columns, row);
        // The ends of the two sides are corners, already added with the first and last rows, so
        // they are skipped here. With no pole inside, that makes 2 times 65 plus 2 times 63, or
        // 256 points at most.
        if (i > 0 && i < c_steps) {
            add(0, share * rows);
            add(columns, share * rows);
        }
    }
    return landmarks;
}

}  // namespace

// Computes a band's period and landmarks on first use and keeps them for later windows, since they
// depend on the grids and the placement but not on the window.
const RasterReader::PlacedBand& RasterReader::PlacedBandOf(int bandIndex) {
    const auto found = m_placedBands.find(bandIndex);
    if (found != m_placedBands.end())
        return found->second;
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid source = band.dataset.Grid();
    const double turn = TurnOf(band.dataset.GetSpatialReference());
    // The number of source cells in a whole turn: a turn of 360 over cells of 0.5 gives 720. It is
    // 0 where the columns do not come round.
    PlacedBand placed{.period = turn > 0 ? turn / source.cellWidth : 0};
    placed.landmarks = std::make_shared<const std::vector<CellLandmark>>(
        LandmarksOf(*m_raster.m_placement, m_raster.m_grid, source, turn));
    return m_placedBands.emplace(bandIndex, std::move(placed)).first->second;
}

// Warps one window of a moved view and sets m_missing. `cells` must point to cells of the type in
// `stored`, or to doubles where none is given. The mapping refers to locals of this call, so it
// must not outlive it.
bool RasterReader::WarpPlaced(int bandIndex, const CellWindow& window, std::optional<PixelType> stored, void* cells) {
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid source = band.dataset.Grid();
    const RasterPlacement& placement = *m_raster.m_placement;
    const PlacedBand& placed = PlacedBandOf(bandIndex);
    const CellMapping mapping{
        .toSource =
            [&](std::span<WKSPoint> cells) {
                // Works in place on a whole batch: view cells to view coordinates, then to source
                // coordinates, then to source cells. Points that come back not finite are left so,
                // and do not pass through the column arithmetic.
                for (WKSPoint& cell : cells)
                    cell = {view.left + cell.x * view.cellWidth, view.top - cell.y * view.cellHeight};
                placement.ToSourceEach(cells);
                for (WKSPoint& cell : cells) {
                    if (IsFinite(cell))
                        cell = {RoundColumn(source.ColumnAt(cell.x), placed.period, source.columns),
                                source.RowAt(cell.y)};
                }
            },
        .fromSource =
            [&](double& column, double& row) {
                return MapCell(placement, source, view, &RasterPlacement::ToView, column, row);
            },
        .tolerance = m_raster.m_tolerance,
        .ignored = m_raster.IgnoredOf(band),
        .noDataIsData = m_raster.m_readsMaskAlone,
        .alpha = m_raster.AlphaMaskOf(band),
        .landmarks = placed.landmarks,
        .period = placed.period,
    };
    RasterStore& store = StoreOf(band.dataset);
    const StringView resampling = KeywordOf(m_raster.m_resampling);
    // The store's refusal of a type is passed on to the caller; the warp into doubles below has no
    // such result.
    if (stored)
        return store.WarpStored(band.index, window, mapping, resampling, *stored, cells, m_missing);
    store.Warp(band.index, window, mapping, resampling, static_cast<double*>(cells), m_missing);
    return true;
}

namespace {

/// Gives the cells without data the NoData, and says whether a cell with data holds it.
template <class Cell>
bool MarkMissing(Cell* cells, const std::vector<bool>& missing, Cell noData) {
    // The flags set the number of cells, so the buffer must hold at least as many as there are
    // flags.
    bool held = false;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (missing[i])
            cells[i] = noData;
        else
            held |= cells[i] == noData;
    }
    return held;
}

}  // namespace

// The answer has three states. None means that this way does not apply and another may be tried;
// false means that the warped window has missing cells and no NoData to mark them, or a type not
// handled here; true means that the cells are complete.
std::optional<bool> RasterReader::ReadWarpedStored(int bandIndex, const CellWindow& window, PixelType type,
                                                   void* cells) {
    const std::optional<double> noData = m_raster.m_noData;
    // The majority is computed by ReadPlaced instead. The NoData must also survive the type
    // unchanged: -9999 cannot be kept in U8. A NaN NoData is unequal to itself, so it leaves by
    // this test too.
    if (m_raster.m_resampling == Resampling::Majority || (noData && KeptAs(*noData, type) != *noData))
        return std::nullopt;
    // The warp is about to overwrite m_missing, which a remembered strip shares, so the note must
    // go first.
    m_warped.reset();
    if (!WarpPlaced(bandIndex, window, type, cells))
        return std::nullopt;
    // Read, which otherwise sets this flag, is not involved here, so it is set from the warper's
    // flags.
    m_anyMissing = std::ranges::find(m_missing, true) != m_missing.end();
    if (m_anyMissing && !noData)
        return false;
    if (!noData)
        return true;
    // The argument serves just to pick the cell type; its value is not used.
    const auto mark = [&]<class Cell>(Cell) {
        Cell* const own = static_cast<Cell*>(cells);
        // Where every cell has data, the only question is whether one holds the NoData.
        if (!m_anyMissing)
            return std::find(own, own + m_missing.size(), static_cast<Cell>(*noData)) != own + m_missing.size();
        return MarkMissing(own, m_missing, static_cast<Cell>(*noData));
    };
    bool held = false;
    switch (type) {
        case PixelType::U8: held = mark(uint8_t{}); break;
        case PixelType::U16: held = mark(uint16_t{}); break;
        case PixelType::S16: held = mark(int16_t{}); break;
        case PixelType::U32: held = mark(uint32_t{}); break;
        case PixelType::S32: held = mark(int32_t{}); break;
        case PixelType::F32: held = mark(float{}); break;
        case PixelType::F64: held = mark(double{}); break;
        default: return false;
    }
    // A data cell holding the NoData matters just while that NoData is tentative, and once noted
    // it stays noted for this reader.
    m_metNoData |= held && m_raster.m_tentativeNoData;
    return true;
}

// Gives the values and m_missing of a moved view to Read. The warper does all resamplings but the
// majority, which is voted here from the source cells under each view cell's moved outline.
void RasterReader::ReadPlaced(int bandIndex, const CellWindow& window, double* cells) {
    const Raster::Band& band = m_raster.m_bands.at(bandIndex);
    const RasterGrid& view = m_raster.m_grid;
    const RasterGrid source = band.dataset.Grid();
    const RasterPlacement& placement = *m_raster.m_placement;
    RasterStore& store = StoreOf(band.dataset);
    const double period = PlacedBandOf(bandIndex).period;
    const auto toSource = [&](double& column, double& row) {
        if (!MapCell(placement, view, source, &RasterPlacement::ToSource, column, row))
            return false;
        column = RoundColumn(column, period, source.columns);
        return true;
    };
    if (m_raster.m_resampling != Resampling::Majority) {
        WarpPlaced(bandIndex, window, std::nullopt, cells);
        return;
    }

    // The most frequent value among the source cells whose centres lie in the moved outline's box, the cell of the
    // centre on a tie of none.
    const auto corners = static_cast<size_t>((window.columns + 1) * (window.rows + 1));
    std::vector<WKSPoint> moved(corners, {c_nan, c_nan});
    double least = c_infinity, leastRow = c_infinity, most = -c_infinity, mostRow = -c_infinity;
    for (int64_t r = 0; r <= window.rows; ++r) {
        for (int64_t c = 0; c <= window.columns; ++c) {
            double column = static_cast<double>(window.column + c), row = static_cast<double>(window.row + r);
            // A corner without a finite place stays NaN and does not widen the box to be read.
            if (!toSource(column, row) || !std::isfinite(column) || !std::isfinite(row))
                continue;
            moved[static_cast<size_t>(r * (window.columns + 1) + c)] = {column, row};
            least = std::min(least, column);
            most = std::max(most, column);
            leastRow = std::min(leastRow, row);
            mostRow = std::max(mostRow, row);
        }
    }
    const auto clampTo = [](double value, int64_t length) {
        return std::clamp<int64_t>(static_cast<int64_t>(value), 0, length);
    };
    // The box of all moved corners, widened to whole cells and held to the source. Columns from
    // 2.3 to 7.1 give a start of 2 and an end of 8, hence 6 columns.
    const CellWindow read{clampTo(std::floor(least), source.columns), clampTo(std::floor(leastRow), source.rows), 0, 0};
    const CellWindow inside{read.column, read.row, clampTo(std::ceil(most), source.columns) - read.column,
                            clampTo(std::ceil(mostRow), source.rows) - read.row};
    m_source->assign(static_cast<size_t>(std::max<int64_t>(0, inside.CellCount())), 0);
    if (inside.columns > 0 && inside.rows > 0)
        ReadSource(store, band, inside, m_source->data());
    const std::optional<double> sourceNoData =
        m_raster.m_readsMaskAlone ? std::nullopt : band.dataset.NoData(band.index);
    // Takes places in the source and tests them against the block read, as a box or a centre may
    // reach past it.
    const auto at = [&](int64_t column, int64_t row, double& value) {
        if (column < inside.column || row < inside.row || column >= inside.column + inside.columns ||
            row >= inside.row + inside.rows)
            return false;
        value = (*m_source)[static_cast<size_t>((row - inside.row) * inside.columns + (column - inside.column))];
        return !std::isnan(value) && !(sourceNoData && value == *sourceNoData) &&
               !(m_raster.IgnoredOf(band) && value == *m_raster.IgnoredOf(band));
    };
    m_missing.assign(static_cast<size_t>(window.CellCount()), true);
    std::map<double, int> votes;
    for (int64_t r = 0; r < window.rows; ++r) {
        for (int64_t c = 0; c < window.columns; ++c) {
            const size_t out = static_cast<size_t>(r * window.columns + c);
            double column = static_cast<double>(window.column + c) + 0.5,
                   row = static_cast<double>(window.row + r) + 0.5;
            cells[out] = 0;
            // Written as a negated comparison so that a NaN position is turned away as well. Such
            // a cell keeps its 0 and its missing flag.
            if (!toSource(column, row) || !(column >= 0) || !(row >= 0) ||
                column >= static_cast<double>(source.columns) || row >= static_cast<double>(source.rows))
                continue;
            double cFrom = c_infinity, cTo = -c_infinity, rFrom = c_infinity, rTo = -c_infinity;
            for (const int64_t dr : {0, 1}) {
                for (const int64_t dc : {0, 1}) {
                    // std::min and std::max keep their first argument when the second is NaN, so
                    // corners that could not be mapped drop out and the box spans the rest.
                    const WKSPoint corner = moved[static_cast<size_t>((r + dr) * (window.columns + 1) + c + dc)];
                    cFrom = std::min(cFrom, corner.x);
                    cTo = std::max(cTo, corner.x);
                    rFrom = std::min(rFrom, corner.y);
                    rTo = std::max(rTo, corner.y);
                }
            }
            // With all four corners unmapped the limits are still infinite and no vote is held.
            // The cell then depends on the source cell under its centre.
            const bool voted = std::isfinite(cFrom) && std::isfinite(rFrom) &&
                               MostFrequent(cFrom, cTo, rFrom, rTo, at, votes, cells[out]);
            m_missing[out] = !(voted || at(static_cast<int64_t>(column), static_cast<int64_t>(row), cells[out]));
        }
    }
}

// Lends out a free reader or makes a new one, so there are as many readers as were ever in use at
// once. The lock covers the list alone; the reader is used outside it.
std::unique_ptr<RasterReader> RasterReaderPool::Take() {
    const std::lock_guard lock(m_mutex);
    if (m_free.empty())
        return std::make_unique<RasterReader>(m_raster);
    // A reader last given back by this same thread is preferred; otherwise the one given back most
    // recently is taken.
    auto own = std::ranges::find(m_free, std::this_thread::get_id(), &decltype(m_free)::value_type::first);
    if (own == m_free.end())
        own = std::prev(m_free.end());
    std::unique_ptr<RasterReader> reader = std::move(own->second);
    m_free.erase(own);
    return reader;
}

// The reader is listed under the thread that returns it, which is what Take looks for.
void RasterReaderPool::Give(std::unique_ptr<RasterReader> reader) {
    const std::lock_guard lock(m_mutex);
    m_free.emplace_back(std::this_thread::get_id(), std::move(reader));
}

// Adds up the counts of the readers that lie in the pool. One still lent out is not included, so
// the sum is complete once all readers have been given back.
ChangedCells RasterReaderPool::Converted() {
    const std::lock_guard lock(m_mutex);
    ChangedCells changed;
    for (const auto& [thread, reader] : m_free)
        changed.Add(reader->Converted());
    return changed;
}

}  // namespace kessaline
