#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// The part of the segment from a to b within a box, as parameters along it; false when it misses the box.
bool ClipSegment(WKSPoint a, WKSPoint b, const WKSEnvelope& box, double& t0, double& t1);

/// The barriers of a contour run on the lattice whose nodes are the centres of the raster's cells. With `rows` rows,
/// the centre of cell (row r, column c) lies at (c + 1, rows - r); the square (row, col) spans x from col to col + 1
/// and y from rows - row to rows - row + 1, so its corners are the centres of cells (row, col - 1) bottom left,
/// (row - 1, col - 1) top left, (row - 1, col) top right and (row, col) bottom right.
///
/// A position on a square's perimeter runs from 0 at its bottom-left corner up the left side to 1, along the top to
/// 2, down the right side to 3 and along the bottom back towards 4.
///
/// Guarantees, each tested under its name:
/// - PiecesPerSquare: each square lists the parts of the barriers that lie in it, clipped to it. A barrier along a
///   lattice line lies on the sides of the squares on both sides of the line; one through a lattice node ends its
///   pieces at that corner.
/// - SamplesOnBarriers: the cell centres that a barrier passes through are listed, so that their values are never
///   used as they are.
/// - RegionsByChords: the pieces that cross a square from side to side cut it into regions; two stretches of the
///   perimeter between crossings belong to one region when no piece separates them, so chords that cross inside
///   the square part it into four. Pieces that end inside leave it whole.
/// - ReachRoundBarrierEnds: from a region, the samples of the 5 x 5 window that it reaches through the 4 x 4 squares
///   around it without crossing a barrier, also round a barrier's end and back into the square itself.
/// - CornerFit: `FitCornerValues` fits a constant, a line or a weighted plane to the usable samples of a 5 x 5
///   window, as their number and layout allow.
class BarrierLattice {
public:
    /// Paths in lattice coordinates.
    BarrierLattice(std::vector<std::vector<WKSPoint>> paths, int64_t rows);

    bool Empty() const { return m_segments.empty(); }
    int64_t Rows() const { return m_rows; }

    /// A part of a barrier within one square, in lattice coordinates.
    struct Piece {
        std::vector<WKSPoint> points;
        /// Perimeter positions of its ends, or -1 for an end inside the square.
        double fromPosition = -1, toPosition = -1;
        bool Crosses() const { return fromPosition >= 0 && toPosition >= 0; }
    };
    std::vector<Piece> PiecesIn(int64_t row, int64_t col) const;
    /// The barrier segments that meet the squares of rows `row0` to `row1` and columns `col0` to `col1`.
    std::vector<std::pair<WKSPoint, WKSPoint>> SegmentsNear(int64_t row0, int64_t row1, int64_t col0,
                                                            int64_t col1) const;
    /// Whether any barrier meets the square.
    bool Touches(int64_t row, int64_t col) const;
    /// The squares that a barrier may meet, in (row, col) order.
    std::vector<std::pair<int64_t, int64_t>> TouchedSquares() const;
    /// The cells (row, column) whose centres lie on a barrier, in (row, column) order.
    const std::vector<std::pair<int64_t, int64_t>>& SamplesOnBarriers() const { return m_blocked; }

    /// The regions of a square: each a list of perimeter stretches (from, to), 0 <= from < 4, from < to <= from + 4.
    using Stretches = std::vector<std::pair<double, double>>;
    static std::vector<Stretches> Regions(std::span<const Piece> pieces);

    /// The regions of the squares near the sweep, computed once each. It holds eight rows at a time: a row's squares
    /// are let go when a row eight further down is asked for.
    class RegionCache {
    public:
        const std::vector<Stretches>& Of(const BarrierLattice& lattice, int64_t row, int64_t col);

    private:
        std::array<std::unordered_map<int64_t, std::vector<Stretches>>, 8> m_rows;
        std::array<int64_t, 8> m_rowOf{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN,
                                       INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    };

    /// The samples (bit 5 r + c of the window of rows `row` - 2 to `row` + 2 and columns `col` - 2 to `col` + 2) at
    /// the corners of the stretches that the region of square (row, col) reaches, walking from side to side through
    /// the squares of rows `row` - 1 to `row` + 2 and columns `col` - 1 to `col` + 2.
    uint32_t ReachSamples(RegionCache& cache, int64_t row, int64_t col, const Stretches& region) const;

    /// Estimates the selected corners (bits 0 to 3) of the square whose bottom-right corner is the centre of the
    /// window, from the samples of `usable` (bit 5 r + c) that are neither `noData` nor missing. Returns 0 for a
    /// constant, 1 for a fit along a line, 2 for a plane; `count` is the number of samples used.
    static int FitCornerValues(std::span<const double, 25> window, uint32_t usable, double noData,
                               std::array<double, 4>& corners, unsigned cornerMask, int* count = nullptr);

    /// The perimeter position of a point on the boundary of the square whose lower-left corner is given.
    static double PerimeterPosition(WKSPoint point, WKSPoint lowerLeft);
    static WKSPoint PointAt(double position, WKSPoint lowerLeft);

private:
    int64_t SquareRowOf(double y) const { return m_rows - static_cast<int64_t>(std::floor(y)); }
    static int64_t SquareKey(int64_t row, int64_t col) { return (row + 4) * (int64_t{1} << 32) + (col + 4); }

    int64_t m_rows;
    std::vector<std::pair<WKSPoint, WKSPoint>> m_segments;
    /// Per segment, the index of the path it belongs to and whether the next segment continues it.
    std::vector<bool> m_continues;
    /// (square key, segment), sorted.
    std::vector<std::pair<int64_t, int>> m_squares;
    std::vector<std::pair<int64_t, int64_t>> m_blocked;
};

}  // namespace kessaline
