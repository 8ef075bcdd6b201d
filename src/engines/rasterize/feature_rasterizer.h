#pragma once

// The cells that features give a raster, one block of it at a time. A converter gives the engine the extent of a
// block, the features that touch it, and then takes the cells; what one cell becomes where several features meet in
// it is decided here.
//
// Guarantees, each tested under its name:
// - CellsByTheirEdges: a point on the line between two cells belongs to the cell on its left or above it; on the
//   raster's left or top edge, to the first column or row; points within 1e-7 of the cell diagonal of a grid line
//   lie on it.
// - PointStatistics: a cell holds the most frequent value of its points, their mean, minimum, maximum, range, sum,
//   standard deviation (of the sample; none for one point) or count; ties of the most frequent go to the smaller
//   feature id.
// - PrioritiesDisplace: under MOST_FREQUENT a point of a higher priority displaces all the points of a cell before it,
//   and one of a lower priority counts for nothing.
// - WholeNumbersTruncate: a cell of whole numbers takes the value truncated toward zero; a cell of reals, the value
//   rounded to a 32-bit float where that is its type.
// - UntouchedIsNoData: cells that no feature reaches keep the NoData value.

#include <map>
#include <span>
#include <vector>

#include "host/data/raster/pixel_type.h"
#include "host/geometry/coordinates.h"

namespace kessaline {

/// What the points of a cell give it.
enum class PointStatistic {
    MostFrequent = 8,
    Mean = 16,
    Minimum = 32,
    Maximum = 64,
    Range = 128,
    Sum = 256,
    StandardDeviation = 512,
    Count = 1024,
};

/// MOST_FREQUENT, MEAN, MINIMUM, MAXIMUM, RANGE, SUM, STANDARD_DEVIATION or COUNT, in any case.
std::optional<PointStatistic> PointStatisticOfKeyword(StringView keyword);

class FeatureRasterizer {
public:
    /// For points: cells of `cellSize` (x and y), with the statistic given.
    FeatureRasterizer(WKSPoint cellSize, PointStatistic statistic);

    /// The cells handed to `WriteCells` hold blocks of this many columns and rows, in rows.
    void SetBlockSize(int columns, int rows);
    void SetPixelType(PixelType type, double noData);

    /// Where the raster's upper left corner is, for an engine that is not given the raster's first block first.
    void SetOrigin(WKSPoint upperLeft) { m_origin = upperLeft; }
    /// Starts a block. Its columns and rows are its width and height in cells, rounded half up. The first block
    /// given fixes where the raster's left and top edges are, unless `SetOrigin` has.
    void SetExtent(const WKSEnvelope& block);
    int ExtentColumns() const { return m_columns; }
    int ExtentRows() const { return m_rows; }

    /// The points of one feature: with `ownValues`, one value each, of which a NaN leaves its point out; else all
    /// take `value`. A priority above 0 puts priorities in use for the rest of the run.
    void AddPoints(std::span<const WKSPoint> points, std::span<const double> ownValues, int featureId, double value,
                   double priority);

    /// Writes the block's cells: NoData where no feature came, else what the features give.
    void WriteCells(std::span<double> cells) const;

private:
    struct Accumulator {
        double first = 0, second = 0, priority = 0;
        int featureId = 0;
        int count = 0;
    };
    /// The accumulators of one cell: one, or under MOST_FREQUENT one for each value (for each point where
    /// priorities are in use), all with the highest priority that the cell has seen.
    struct Cell {
        std::vector<Accumulator> values;
    };

    static void Start(Accumulator& accumulator, PointStatistic statistic, double value);
    static void Fold(Accumulator& accumulator, PointStatistic statistic, double value);
    double Result(const Cell& cell) const;
    double Stored(double value) const;

    WKSPoint m_cell;
    PointStatistic m_statistic;
    PixelType m_pixelType = PixelType::F64;
    double m_noData = 0;
    int m_blockColumns = 0, m_blockRows = 0;
    WKSEnvelope m_extent;
    int m_columns = 0, m_rows = 0;
    std::optional<WKSPoint> m_origin;
    /// The raster's left and top edges, from the block's lower left corner.
    WKSPoint m_originOffset;
    /// 1e-7 of the cell diagonal.
    double m_tolerance = 0;
    bool m_priorities = false;
    std::map<int, Cell> m_cells;
    /// The cell and accumulator of the last point folded in, and that point's value and priority.
    int m_lastCell = -1;
    size_t m_lastNode = 0;
    double m_lastValue = c_nan, m_lastPriority = c_nan;
};

/// Codes for texts, 0, 1, 2, ... in the order in which they are first seen, compared case by case.
class StringValueTable {
public:
    int IndexOf(StringView text);
    /// The text of a code; a single blank for a negative code.
    StringView StringAt(int code) const;
    size_t Size() const { return m_texts.size(); }
    /// Of all texts, in characters.
    size_t LongestLength() const { return m_longest; }

private:
    std::map<String, int, std::less<>> m_codes;
    StringArray m_texts;
    size_t m_longest = 0;
};

}  // namespace kessaline
