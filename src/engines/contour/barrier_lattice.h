#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/external_sort.h"

namespace kessaline {

/// The part of the segment from a to b within a box, as parameters along it; false when it misses the box.
bool ClipSegment(WKSPoint a, WKSPoint b, const WKSEnvelope& box, double& t0, double& t1);

/// No perimeter position.
inline constexpr double c_noPosition = 99.9;

/// A passage of a barrier through a square: where it enters and leaves the perimeter (`c_noPosition` while open),
/// and the first vertex of the segment on which it entered, an index into the lattice point array.
struct CrossingRecord {
    double tIn, tOut;
    int32_t row, col;
    int64_t entryVertex;
};

/// One end of an open barrier part.
struct PartEndRecord {
    int64_t vertex;  ///< index into the lattice point array
    int32_t row, col;
    int32_t part;
    bool start;
    /// Set on an end whose last segment runs along a lattice line, and on its copy in the square across the line.
    bool copy = false;
    /// The number of part ends at exactly this point.
    int8_t degree = -1;
    int32_t group = -1;
};

/// A square beside a barrier piece that lies exactly along a lattice line, and the stretch of its perimeter that the
/// piece covers.
struct EdgeRunRecord {
    int32_t row, col;
    double from, to;
};

/// A lattice node (row, col) on a barrier; the centre of cell (row - 1, col - 1).
struct NodeRecord {
    int32_t row, col;
    /// Set when only free barrier ends lie on the node.
    bool freeEnd;
};

/// A point where a barrier meets a square's perimeter. Kind 1 is a crossing or a junction end, 2 a free end; 3 and
/// 4 bound a stretch that belongs to no region.
struct TouchEntry {
    int32_t row, col;
    double t;
    mutable int32_t group;
    mutable int32_t kind;
};

/// Row, then column, then position, positions less than 1e-8 apart counting as equal.
struct CompareTouchEntry {
    bool operator()(const TouchEntry& a, const TouchEntry& b) const {
        if (a.row != b.row)
            return a.row < b.row;
        if (a.col != b.col)
            return a.col < b.col;
        return a.t < b.t - 1e-8;
    }
};

/// A barrier piece that the sweep meets in a square: from `vertex`, forwards or backwards through the lattice points.
struct RowListNode {
    int64_t vertex;
    int32_t row, col;
    bool forward;
};

/// The barriers of a contour run on the lattice whose nodes are the centres of the raster's cells. With `rows` rows,
/// N = `rows` + 1 and the centre of cell (row r, column c) lies at (c + 1, rows - r), the node (r + 1, c + 1); the
/// square (row, col) spans x from col to col + 1 and y from N - row - 1 to N - row, so its corners are the nodes
/// (row, col) top left, (row, col + 1) top right, (row + 1, col + 1) bottom right and (row + 1, col) bottom left.
///
/// A position on a square's perimeter runs from 0 at its bottom-left corner up the left side to 1, along the top to
/// 2, down the right side to 3 and along the bottom back towards 4.
///
/// The barriers are walked square by square once, when the lattice is made: each passage through a square becomes a
/// crossing record in an external sort, each end of a part a part-end record, each piece along a lattice line edge
/// runs for the squares on both sides, and each lattice node on a barrier a node record. As the sweep moves down,
/// `AdvanceToRow` turns the records of the rows ahead into touches on the squares' perimeters, labelled so that the
/// stretches between them fall into regions, and into the row list of barrier pieces per square.
///
/// Guarantees, each tested under its name:
/// - SquarePrimitives: `CellOfPoint`, `StepToNextSquare`, `StepAcrossPosition`, `ClassifyEndRun` and
///   `FindSquareExit` place points, steps and ends on the lattice as the conventions above say; points within 1e-8
///   of a lattice line lie on it.
/// - LatticeRecords: a barrier gives a crossing for every square it passes through, diagonally through a node it
///   passes, edge runs on both sides of a lattice line it runs along, and a node record for every node it meets.
/// - LabelsByComponents: the touches of a square that one barrier links inside it share a group; a stretch of the
///   perimeter belongs to the region of every stretch that lies in the same gap between the touches of each group.
///   So two barriers that cross inside one square part it into four, and barriers that meet at a point inside it
///   part it as one.
/// - TenTouchesInOneSquare: a square that barriers meet ten times or more stops the run with 998; nine are taken.
/// - SamplesOnBarriers: the cell centres that a barrier passes through are listed, so that their values are never
///   used as they are.
/// - ReachRoundBarrierEnds: from a region, the samples of the 5 x 5 window that it reaches through the 4 x 4 squares
///   around it without crossing a barrier, also round a barrier's end and back into the square itself.
/// - CornerFit: `FitCornerValues` fits a constant, a line or a weighted plane to the usable samples of a 5 x 5
///   window, as their number and layout allow.
class BarrierLattice {
public:
    /// Paths in lattice coordinates, over a raster of `rows` x `columns` cells. Vertices within 1e-8 of a lattice
    /// line are put on it; the paths are clipped to the margin two squares round the lattice.
    BarrierLattice(std::vector<std::vector<WKSPoint>> paths, int64_t rows, int64_t columns);

    bool Empty() const { return m_points.empty(); }
    int32_t N() const { return m_n; }

    // Square primitives.

    /// The square of point p; the next vertex, the one in the direction in which the path leaves p, decides for a
    /// point on a lattice line. Without one, a point on a line belongs to the square below or to the right.
    void CellOfPoint(WKSPoint p, const WKSPoint* next, int32_t& row, int32_t& col) const;
    /// For a point on the boundary of `square` (the square (row, col)): returns its perimeter position, moves to
    /// the square beyond it (diagonally at a corner) and gives its position there in `entry`. Elsewhere returns
    /// `c_noPosition` and changes nothing.
    static double StepToNextSquare(WKSPoint q, int32_t& row, int32_t& col, int32_t n, double* entry,
                                   WKSEnvelope& square);
    /// Moves to the square that shares the perimeter point at position t, and gives its position there.
    static void StepAcrossPosition(int32_t& row, int32_t& col, double& t);
    /// 1 when the end's last segment runs along a vertical lattice line, 2 along a horizontal one, else 0.
    int ClassifyEndRun(const PartEndRecord& end) const;
    /// Walks the part from its end vertex in direction `dir` (+1 from a start, -1 from a last vertex) and returns the
    /// last vertex that still lies in the end's square. `exit` gets the first vertex after the end on the square's
    /// boundary, else the point where the part leaves the square; `hasExit` is false when the rest of the part lies
    /// strictly inside.
    int64_t FindSquareExit(int64_t end, int dir, WKSPoint& exit, bool& hasExit) const;

    WKSEnvelope SquareEnvelope(int32_t row, int32_t col) const {
        return {double(col), double(m_n - row - 1), double(col + 1), double(m_n - row)};
    }
    /// 0 left side, 1 top-left corner, 2 top, 3 top-right corner, 4 right, 5 bottom-right corner, 6 bottom,
    /// 7 bottom-left corner, 8 not on the boundary; exact.
    static int BoundaryLocation(WKSPoint point, const WKSEnvelope& square);
    /// The perimeter position of a point on the boundary of a square.
    static double BoundaryDistance(WKSPoint point, const WKSEnvelope& square) {
        return PerimeterPosition(point, {square.xMin, square.yMin});
    }

    // Records, complete once the lattice is made.

    const std::vector<PartEndRecord>& PartEnds() const { return m_partEnds; }
    const std::vector<EdgeRunRecord>& EdgeRuns() const { return m_edgeRuns; }
    const std::vector<NodeRecord>& Nodes() const { return m_nodes; }
    const std::vector<WKSPoint>& LatticePoints() const { return m_points; }

    /// The squares that a barrier meets, in (row, col) order.
    const std::vector<std::pair<int32_t, int32_t>>& TouchedSquares() const { return m_touched; }
    /// The cells (row, column) whose centres lie on a barrier, in (row, column) order.
    const std::vector<std::pair<int64_t, int64_t>>& SamplesOnBarriers() const { return m_blocked; }

    // The row touch feed.

    /// Makes the touches of rows `row` - 1 to `row` + 3 ready, labels those of the rows it completes and hands the
    /// row list on from `row`. Called with -2 first, then with each row in turn. A square with ten touches or more
    /// throws 998.
    void AdvanceToRow(int32_t row);
    /// Labels the touches of each square of the row; false, with the square's column, at ten touches or more.
    bool NumberRowTouches(int32_t row, int32_t& failedColumn);
    /// The labels of the n touches of one square, in position order, from their groups: touches share a non-zero
    /// label when the stretches that end at them lie in one region; a stretch alone in its region gets 0. `groups`
    /// holds n + 1 entries.
    static void LabelTouches(int n, std::span<int32_t> groups, std::span<int32_t> labels);
    /// The touches of a square that the feed holds, in position order.
    std::vector<TouchEntry> TouchesOf(int32_t row, int32_t col) const;

    /// The regions of a square: each a list of perimeter stretches (from, to), 0 <= from < 4, from < to <= from + 4.
    using Stretches = std::vector<std::pair<double, double>>;
    /// The regions of a square from its labelled touches; one whole region where it has none.
    std::vector<Stretches> RegionsOf(int32_t row, int32_t col) const;
    /// The barrier segments that pass through a square of the current row list, whole (a contour inside the square
    /// meets them only there).
    std::vector<std::pair<WKSPoint, WKSPoint>> SegmentsIn(int32_t row, int32_t col);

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
    bool Meets(int64_t row, int64_t col) const;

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
    struct CompareCrossingElement {
        bool operator()(const CrossingRecord& a, const CrossingRecord& b) const {
            if (a.row != b.row)
                return a.row < b.row;
            if (a.col != b.col)
                return a.col < b.col;
            return a.entryVertex < b.entryVertex;
        }
    };

    bool IsSeparator(int64_t index) const;
    /// The point where the segment from a to b leaves `square`, which holds the segment's point at `along`; b when it
    /// ends in the square. `along` moves on to the exit.
    WKSPoint ExitPoint(WKSPoint a, WKSPoint b, const WKSEnvelope& square, double& along) const;
    void AddNode(int32_t row, int32_t col, bool freeEnd) { m_nodes.push_back({row, col, freeEnd}); }
    void AddCrossing(const CrossingRecord& crossing);
    void AddEdgeRun(int32_t row, int32_t col, double from, double to);
    void WalkSegments();
    void MarkEndGroups();
    void AddEndCopiesOnLatticeLines();
    void RegisterPartEnds();
    /// Puts a touch in the feed, or gives the one already there its kind and links their groups; returns the group.
    int32_t AddTouch(const TouchEntry& touch);
    /// Gives every touch of the square with group `from` the group `to`.
    void MergeGroups(int32_t row, int32_t col, int32_t from, int32_t to);
    void AddPassage(int32_t row, int32_t col, double tIn, double tOut);
    void MovePartEndsUpTo(int32_t row, int32_t col);

    int32_t m_n;
    /// All barrier vertices, each part followed by one empty point.
    std::vector<WKSPoint> m_points;
    std::vector<PartEndRecord> m_partEnds;
    std::vector<EdgeRunRecord> m_edgeRuns;
    std::vector<NodeRecord> m_nodes;
    ExternalSort<CrossingRecord, CompareCrossingElement> m_crossings{{}, 2097152};
    std::vector<std::pair<int32_t, int32_t>> m_touched;
    std::vector<std::pair<int64_t, int64_t>> m_blocked;

    // The feed.
    std::set<TouchEntry, CompareTouchEntry> m_touches;
    std::deque<RowListNode> m_rowList;
    CrossingRecord m_current{c_noPosition, c_noPosition, -3, -3, -1};
    size_t m_partEndCursor = 0, m_edgeRunCursor = 0;
    int32_t m_counterRow = INT32_MIN, m_counterCol = INT32_MIN, m_counter = 0;
    int32_t m_labelledUpTo = INT32_MIN;
};

}  // namespace kessaline
