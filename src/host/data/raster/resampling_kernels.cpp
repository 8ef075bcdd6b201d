/*
 * Works out which source cells and weights each cell of a view takes, and blends them bilinearly.
 * AxisOf places the view's cells along one direction in source cells, and KernelsOf turns those
 * places into first cells and weights. The BilinearWindow constructor does this once for columns
 * and once for rows, so Resample only combines prepared tables and can run on several blocks of
 * the same window. The block given to Resample must be laid out row by row as m_source, since its
 * offsets are taken from there. The remaining functions turn resampling kinds into keywords and
 * back.
 */
#include "host/data/raster/resampling_kernels.h"

#include "host/data/raster/raster.h"

namespace kessaline {

using namespace raster_internal;

namespace {

// The position of a keyword is the value of its Resampling enumerator: both conversions below cast
// between the two, so the orders must change together.
constexpr StringView c_resamplingKeywords[] = {"NEAREST", "BILINEAR", "CUBIC", "MAJORITY"};

/// Keys' weights of the cubic convolution (a = -0.5), which keeps a linear ramp linear.
double CubicWeight(double distance) {
    distance = std::abs(distance);
    // The two pieces meet at distance 1, where both give 0. Midway between two cells the four
    // weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
    if (distance <= 1)
        return (1.5 * distance - 2.5) * distance * distance + 1;
    if (distance < 2)
        return ((-0.5 * distance + 2.5) * distance - 4) * distance + 2;
    return 0;
}

}  // namespace

namespace raster_internal {

Axis AxisOf(int64_t start, int64_t length, double viewOrigin, double viewCell, double sourceOrigin, double sourceCell,
            int64_t sourceLength, double direction, int margin) {
    Axis axis;
    axis.centres.resize(length);
    double least = c_infinity, most = -c_infinity;
    for (int64_t i = 0; i < length; ++i) {
        const double world = viewOrigin + direction * (static_cast<double>(start + i) + 0.5) * viewCell;
        // With direction -1, rows count downwards while the coordinate falls: a source top of 100,
        // cells of 10 and a place at 75 give 2.5, the centre of the third row.
        axis.centres[i] = direction * (world - sourceOrigin) / sourceCell;
        least = std::min(least, axis.centres[i]);
        most = std::max(most, axis.centres[i]);
    }
    // Half a view cell measured in source cells, but at least half a source cell: view cells of 30
    // over source cells of 10 spread 1.5 to each side.
    const double spread = std::max(1.0, viewCell / sourceCell) / 2;
    // Both ends are clamped to the source, so a run that lies wholly beside it ends with a count
    // of 0.
    axis.first = std::clamp<int64_t>(static_cast<int64_t>(std::floor(least - spread)) - margin, 0, sourceLength);
    const int64_t last = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(most + spread)) + margin, 0, sourceLength);
    axis.count = std::max<int64_t>(0, last - axis.first);
    return axis;
}

void KernelsOf(const std::vector<double>& centres, bool cubic, std::vector<int64_t>& firsts,
               std::vector<double>& weights) {
    const int reach = cubic ? 2 : 1;
    firsts.resize(centres.size());
    weights.resize(centres.size() * static_cast<size_t>(2 * reach));
    for (size_t i = 0; i < centres.size(); ++i) {
        // Shifted by half a cell, whole numbers are cell centres. A centre of 3.25 gives 2.75: the
        // bilinear kernel starts at cell 2 with weights 0.25 and 0.75, the cubic one at cell 1.
        const double f = centres[i] - 0.5;
        const int64_t nearest = static_cast<int64_t>(std::floor(f));
        // Not clamped to the source: near its edges a first cell may be negative or a kernel may
        // run past the end, which callers must check before reading.
        firsts[i] = nearest - (reach - 1);
        for (int k = 0; k < 2 * reach; ++k) {
            const double d = f - static_cast<double>(firsts[i] + k);
            weights[i * static_cast<size_t>(2 * reach) + static_cast<size_t>(k)] =
                cubic ? CubicWeight(d) : 1 - std::abs(d);
        }
    }
}

}  // namespace raster_internal

std::optional<Resampling> ResamplingOfKeyword(StringView keyword) {
    for (size_t i = 0; i < std::size(c_resamplingKeywords); ++i) {
        if (EqualsNoCase(Trim(keyword), c_resamplingKeywords[i]))
            return static_cast<Resampling>(i);
    }
    return std::nullopt;
}

StringView KeywordOf(Resampling resampling) {
    return c_resamplingKeywords[static_cast<size_t>(resampling)];
}

BilinearWindow::BilinearWindow(const RasterGrid& view, const RasterGrid& source, const CellWindow& window)
    : m_window(window) {
    // The margin of 1 is needed when the greatest centre is itself a cell centre: 3.5 takes cells
    // 3 and 4, while ceil(3.5 + 0.5) ends the range before cell 4.
    const Axis columns = AxisOf(window.column, window.columns, view.left, view.cellWidth, source.left, source.cellWidth,
                                source.columns, 1, 1);
    const Axis rows =
        AxisOf(window.row, window.rows, view.top, view.cellHeight, source.top, source.cellHeight, source.rows, -1, 1);
    if (columns.count > 0 && rows.count > 0)
        m_source = {columns.first, rows.first, columns.count, rows.count};
    KernelsOf(columns.centres, false, m_firstColumns, m_columnWeights);
    KernelsOf(rows.centres, false, m_firstRows, m_rowWeights);
    const auto within = [](const Axis& axis, const std::vector<int64_t>& firsts, int64_t length,
                           std::vector<uint8_t>& inside) {
        inside.resize(axis.centres.size());
        for (size_t i = 0; i < inside.size(); ++i) {
            // Relative to the window that is read. A centre of 0.2 lies in the source, but its
            // kernel starts at cell -1, so it does not count as inside. An axis with a count of 0
            // has nothing inside.
            const int64_t first = firsts[i] - axis.first;
            inside[i] = axis.centres[i] >= 0 && axis.centres[i] < static_cast<double>(length) && first >= 0 &&
                        first + 2 <= axis.count;
        }
    };
    within(columns, m_firstColumns, source.columns, m_columnWithin);
    within(rows, m_firstRows, source.rows, m_rowWithin);
}

void BilinearWindow::Resample(const double* source, double* cells) const {
    for (int64_t r = 0; r < m_window.rows; ++r) {
        // Cells outside keep what the caller put into the output, so it must be filled beforehand
        // with whatever stands for no data.
        if (!m_rowWithin[static_cast<size_t>(r)])
            continue;
        const double* wys = &m_rowWeights[static_cast<size_t>(r) * 2];
        const double* line = source + (m_firstRows[static_cast<size_t>(r)] - m_source.row) * m_source.columns;
        double* out = cells + r * m_window.columns;
        for (int64_t c = 0; c < m_window.columns; ++c) {
            if (!m_columnWithin[static_cast<size_t>(c)])
                continue;
            const double* row0 = line + (m_firstColumns[static_cast<size_t>(c)] - m_source.column);
            // The weights of a kernel sum to 1: they never vanish.
            out[c] = BilinearOf(row0, row0 + m_source.columns, &m_columnWeights[static_cast<size_t>(c) * 2], wys)
                         .value_or(std::nan(""));
        }
    }
}

}  // namespace kessaline
