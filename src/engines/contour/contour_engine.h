#pragma once

// Contours of a raster surface that never cross a barrier line. The raster is read once, from the top row down, and
// swept with a square between four neighbouring cell centres; only the rows around the square are held in memory.
// What it traces goes to external sorts as pieces of lines, which are assembled into whole lines after the sweep.
//
// Guarantees, each tested under its name:
// - MarchingSquares: without barriers, a contour crosses the side between two cell centres where the linear
//   interpolation of their values reaches the level, and nowhere else; at a saddle it keeps the two corners whose
//   side values it meets first apart.
// - SharedSidesAgree: two squares compute a crossing of their shared side from the same two values in the same order,
//   so the pieces of a line join and every line is written once, whole; ends of one level within 1e-8 of a cell
//   on a shared side join too.
// - FollowsTheSurface: within a square a contour follows the bilinear surface, refined until the chords lie within a
//   hundredth of a cell of it.
// - EstimatesMissingCorners: a corner across a barrier that the square's region reaches round the barrier's end
//   takes its raster value; one with no data, outside the raster, on a barrier or out of reach gets the value of a
//   surface fitted to the samples of the 5 x 5 window that the region reaches without crossing a barrier, kept
//   within the range of the cells read so far, so that no level is drawn that no cell reaches; squares that share
//   the corner on the same side share the value.
// - NeverCrossesBarriers: a contour ends where it meets a barrier, a millionth of a cell short of it, or on it where
//   the barrier runs along a side; no part of it lies across one. Barriers that meet one square's perimeter ten
//   times or more stop the run with 998.
// - DropsSpecks: lines shorter than 0.003 of the raster's shorter side, slivers, and tiny lines of fewer than 10
//   points are not written; lines are clipped to the raster's extent.
// - TheSameLinesOnAnyNumberOfThreads: the squares that need nothing but their four samples are traced ahead on all
//   threads, from the levels as they stand, and taken in the sweep's order only while the levels are still those;
//   the pieces, their numbers and their vertices are those of a sweep on one thread.
// - SizeGuard: with the guard armed, a run whose vertices would pass 100,000,000 stops with 10247 at the start of a
//   row, once more than 3,000,000 have been traced.

#include <functional>
#include <memory>
#include <vector>

#include "engines/contour/barrier_lattice.h"
#include "engines/contour/contour_levels.h"
#include "engines/contour/line_pieces.h"
#include "platform/error.h"

namespace kessaline {

/// A raster as the engine reads it: the values of rows of the first band, with missing cells holding `noData` (or
/// any value of at least `c_missingValue`).
struct ContourRaster {
    int64_t rows = 0, columns = 0;
    double noData = c_largestDouble;
    /// Fills `count` rows from `firstRow`, `columns` values each.
    std::function<void(int64_t firstRow, int64_t count, double* cells)> read;
};

/// A finished contour in lattice coordinates (see `BarrierLattice`), clipped to the raster: one or more parts.
struct ContourLine {
    std::vector<std::vector<WKSPoint>> parts;
    double value;
    ContourKind kind;
};

class ContourBarrierEngine {
public:
    ContourBarrierEngine(ContourLevelSet& levels, double zFactor, std::shared_ptr<BarrierLattice> barriers);
    ~ContourBarrierEngine();

    /// The main pass: sweeps the raster once and traces the contour pieces into the sorts. `poll` is asked once per
    /// row and throws to stop.
    void TraceRaster(const ContourRaster& raster, bool sizeGuard, const std::function<void()>& poll);
    /// The output pass: hands the lines to `write` by level from the lowest, and within a level by the highest id of
    /// their pieces. A sort that fails throws 999998. `poll` is asked now and then and throws to stop.
    void WriteContourFeatures(const std::function<void()>& poll, const std::function<void(ContourLine&&)>& write);

    int64_t VertexTotal() const;
    /// The pieces that the main pass traced, which the output pass reads one by one.
    int64_t PieceCount() const { return m_pieces ? m_pieces->Count() - 1 : 0; }
    static constexpr int64_t c_piecesPerPoll = LinePieces::c_piecesPerPoll;

    /// The projection of the size guard: the vertices that the run would trace, from those traced before the row.
    static double ProjectedVertices(int64_t vertexTotal, int64_t row, int64_t rows, int64_t columns);

private:
    class Sweep;
    ContourLevelSet& m_levels;
    double m_zFactor;
    std::shared_ptr<BarrierLattice> m_barriers;
    std::unique_ptr<LinePieces> m_pieces;
    WKSEnvelope m_cellEnvelope;
    int64_t m_vertexTotal = 0;
};

}  // namespace kessaline
