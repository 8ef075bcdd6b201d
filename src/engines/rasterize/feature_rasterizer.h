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
// - LineLengthsInUnits: a line gives each cell it passes its length there in whole millionths of the longer cell side,
//   each piece rounded half up; a line on the line between two cells lies in the cell on its left or above it, one on
//   the raster's left or top edge in its first column or row.
// - LongestLineWins: under MAXIMUM_LENGTH a cell takes the value of the feature with the longest line in it, of at
//   least 3 units, the smaller feature id on equal lengths; under MAXIMUM_COMBINED_LENGTH the value whose lines are
//   longest together, of more than 3 units. Where any feature has a priority above 0, a higher priority wins first.
// - PolygonCellsByArea: under MAXIMUM_AREA and MAXIMUM_COMBINED_AREA a cell that a polygon's boundary crosses takes
//   the feature, or the value, that covers most of it, measured in billionths of the cell and compared exactly; it
//   stays NoData where less than half of it is covered, or where the uncovered part outweighs the winner, unless the
//   winner has a priority above 0. Cells inside a polygon take it whole; where polygons overlap, the smaller feature
//   id, or the higher priority.
// - PolygonCellsByCentre: under CELL_CENTER a cell takes the polygon that holds its centre, on the boundary
//   included; where polygons overlap, the higher priority, then the smaller feature id.

#include <cstddef>
#include <map>
#include <span>
#include <vector>

#include "host/data/raster/pixel_type.h"
#include "host/geometry/coordinates.h"
#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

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

/// Which feature a cell that several lines pass takes.
enum class LineAssignment { MaximumLength = 2, MaximumCombinedLength = 4 };
/// MAXIMUM_COMBINED_LENGTH in any case; any other text, the empty one too, is MAXIMUM_LENGTH.
LineAssignment LineAssignmentOfKeyword(StringView keyword);

/// Which feature a cell that polygons meet in takes.
enum class PolygonAssignment { CellCenter = 1, MaximumArea = 2, MaximumCombinedArea = 4 };
/// CELL_CENTER, MAXIMUM_AREA or MAXIMUM_COMBINED_AREA, in any case.
std::optional<PolygonAssignment> PolygonAssignmentOfKeyword(StringView keyword);

/// The value and priority of each line or polygon feature, found by its id. Filled once before the blocks, then read
/// by the engines of all blocks at once.
class FeatureValueRecords {
public:
    struct Record {
        uint32_t featureId = 0;
        double priority = 0, value = 0;
    };

    /// A priority below 0 counts as 0; one above 0 puts priorities in use.
    void AddValueRecord(uint32_t featureId, double priority, double value);
    /// Orders the records by id, once all are in.
    void Finish();
    /// The record of a feature that was added.
    const Record& Find(uint32_t featureId) const;
    bool PrioritiesInUse() const { return m_priorities; }
    size_t Size() const { return m_records.size(); }

private:
    std::vector<Record> m_records;
    bool m_priorities = false;
};

class FeatureRasterizer {
public:
    /// For points: cells of `cellSize` (x and y), with the statistic given.
    FeatureRasterizer(WKSPoint cellSize, PointStatistic statistic);
    /// For lines or polygons, whose values and priorities `records` holds; it must outlive the engine.
    FeatureRasterizer(WKSPoint cellSize, LineAssignment assignment, const FeatureValueRecords& records);
    FeatureRasterizer(WKSPoint cellSize, PolygonAssignment assignment, const FeatureValueRecords& records);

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

    /// The paths of a line feature, whose record was added. Curves count by their vertices.
    void AddPolyline(const Geometry& shape, uint32_t featureId);
    /// The rings of a polygon feature, whose record was added: exterior rings clockwise, holes counter-clockwise.
    void AddPolygon(const Geometry& shape, uint32_t featureId);
    /// A polygon feature that holds the whole block.
    void AddCoveringPolygon(uint32_t featureId);

    /// Where a polygon's boundary crosses the centre line of each row of a block, in order, and the pieces of it that
    /// lie along such a line. They are the same in every block of a row of blocks, which can share them.
    struct CentreCrossings {
        int firstRow = 0;
        /// Of each row from `firstRow` on, where its crossings and pieces start, and after the last row the end.
        std::vector<size_t> crossingStarts, flatStarts;
        std::vector<double> crossings;
        std::vector<std::pair<double, double>> flats;
    };
    /// Whether polygons give the cells whose centres they hold, for which their crossings serve.
    bool TakesPolygonCentres() const {
        return m_kind == Kind::Polygons && m_polygonAssignment == PolygonAssignment::CellCenter;
    }
    /// Of a polygon in the rows of the block started.
    CentreCrossings PolygonCentreCrossings(const Geometry& shape) const;
    /// The cells whose centres a polygon feature holds, from its crossings in the rows of the block started.
    void AddPolygonCentres(const CentreCrossings& crossings, uint32_t featureId);

    /// Writes the block's cells: NoData where no feature came, else what the features give.
    void WriteCells(std::span<double> cells) const;
    /// The same, as cells of the pixel type are stored (see `StoredBytes`), so that they need not be turned into them:
    /// false where the type does not hold a value that a feature gives, and the cells are then to be left unused.
    bool WriteStoredCells(std::span<std::byte> cells) const;

    /// Of a line in a cell, in millionths of the longer cell side; of a polygon's cover, in billionths of the cell.
    static constexpr int64_t c_lineUnits = 1'000'000, c_fullCell = 1'000'000'000;

private:
    enum class Kind { Points, Lines, Polygons };

    /// A line's length in one cell, in units; the pieces of one feature in one cell are summed when the cells are
    /// written.
    struct LineCell {
        int cell;
        uint32_t featureId;
        int64_t units;
    };
    /// A cell that a polygon's boundary passes, with the units of it that the polygon covers.
    struct PolygonNode {
        int row, column;
        uint32_t featureId;
        int64_t units;
    };
    /// Cells [first, last] of a row that a polygon covers whole, without its boundary in them.
    struct PolygonSpan {
        int row, first, last;
        uint32_t featureId;
    };
    /// Cell candidates of the line and polygon rules.
    struct Candidate {
        double value, priority;
        int64_t units;
        uint32_t featureId;
    };

    /// The cells of a block, as values or as the pixel type stores them.
    class BlockCells {
    public:
        explicit BlockCells(std::span<double> values) : m_values(values) {}
        BlockCells(std::span<std::byte> stored, PixelType type) : m_stored(stored), m_type(type) {}
        /// In cells.
        size_t Size() const;
        /// Cells [from, to) take `value`, unless they hold no such value: whether they took it.
        bool Fill(size_t from, size_t to, double value);
        bool Set(size_t cell, double value) { return Fill(cell, cell + 1, value); }

    private:
        template <class Cell>
        bool FillAs(size_t from, size_t to, double value);

        std::span<double> m_values;
        std::span<std::byte> m_stored;
        PixelType m_type = PixelType::F64;
    };

    FeatureRasterizer(WKSPoint cellSize, Kind kind, const FeatureValueRecords* records);
    bool Write(BlockCells& cells) const;
    /// A point from the block's lower left corner, onto the grid lines within the tolerance.
    WKSPoint Local(WKSPoint point) const;
    /// The lines' and polygons' grid tolerance, in cells across and down.
    WKSPoint CellTolerance() const { return {m_tolerance / m_cell.x, m_tolerance / m_cell.y}; }
    void AddLineLength(int row, int column, uint32_t featureId, double length);
    /// Puts the pieces of lines in the order of their cells, and of their features within a cell.
    void SortLineCells() const;
    bool WriteLineCells(BlockCells& cells) const;
    bool WritePolygonCells(BlockCells& cells) const;
    /// The value of a cell that polygons' boundaries pass, from those that cover it whole (`covering`, by id) and the
    /// nodes there (by id); NaN for none.
    double PolygonCellValue(std::span<const uint32_t> covering, std::span<const PolygonNode> nodes) const;
    /// The cells whose centres the polygon holds, as spans of a row.
    void AddPolygonCentres(const Geometry& shape, uint32_t featureId);
    /// Adds the spans of a feature in a row, joining those that overlap or meet.
    void AddSpans(int row, std::vector<std::pair<int, int>>& spans, uint32_t featureId);
    /// Whether `c` is better than `w`: of the same feature, else by priority where priorities are in use, then by
    /// units, then, if asked, by the smaller feature id.
    bool Better(const Candidate& c, const Candidate& w, bool smallerIdOnEqualUnits) const;

    Kind m_kind = Kind::Points;
    const FeatureValueRecords* m_records = nullptr;
    LineAssignment m_lineAssignment = LineAssignment::MaximumLength;
    PolygonAssignment m_polygonAssignment = PolygonAssignment::CellCenter;
    double m_unitScale = 0;
    // In the order of their pieces; put in the order of cells, then features, when the cells are written.
    mutable std::vector<LineCell> m_lineCells;
    mutable std::vector<PolygonNode> m_polygonNodes;
    mutable std::vector<PolygonSpan> m_polygonSpans;
    /// Of the polygon being added: its boundary's pieces in cells, and what of each row lies left of the block.
    struct Piece {
        int row, column;
        double cover, area;
    };
    std::vector<Piece> m_pieces;
    std::vector<double> m_leftCover;
    std::vector<int> m_leftRows;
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
/// How far the straight segments that replace curves may stray from them while shapes become cells: a tenth of the
/// longer cell side, or a hundred times the default XY tolerance of the cells' coordinate system where that is less.
/// Without a coordinate system, curves are followed as closely as everywhere else.
class GeometrySettingGuard {
public:
    GeometrySettingGuard(const SpatialReference* reference, WKSPoint cellSize);
    double Deviation() const { return m_deviation; }
    Geometry Linearize(const Geometry& shape) const;

private:
    double m_deviation = 0;
};

/// Whether a polygon holds the whole of a rectangle: no ring meets it, edge included, and its centre lies inside.
/// A rectangle that the boundary only touches counts as not held.
bool PolygonContains(const Geometry& polygon, const WKSEnvelope& box);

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
