#include "engines/contour/contour_engine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "engines/contour/line_pieces.h"
#include "engines/contour/messages.h"
#include "platform/fault.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

constexpr double c_cornerTolerance = 0.01;
constexpr double c_smallFeature = 0.02;
constexpr double c_shortOfBarrier = 1e-6;
/// How far from a corner, along a side, an estimate for a sample on a barrier is keyed.
constexpr double c_sideKey = 1e-3;
/// Ends of one level on a shared side this close are one: both squares compute the side's crossing from the same two
/// values in the same order, but where a barrier ends near the side one may take a corner from the raster and the
/// other from a fit that agree to the last few bits only.
constexpr double c_sameEnd = 1e-8;
constexpr int c_maxChordPoints = 20;
constexpr int64_t c_guardStart = 3'000'000;
constexpr double c_guardLimit = 100'000'000;

/// The bilinear surface over a square, in coordinates from its lower-left corner: corners 0 lower left, 1 upper
/// left, 2 upper right, 3 lower right.
struct Surface {
    std::array<double, 4> c;
    double operator()(double x, double y) const {
        return (1 - x) * (1 - y) * c[0] + (1 - x) * y * c[1] + x * y * c[2] + x * (1 - y) * c[3];
    }
};

bool Intersect(WKSPoint p, WKSPoint q, WKSPoint a, WKSPoint b, double& u, WKSPoint& at) {
    const WKSPoint r = q - p, s = b - a;
    const double denominator = Cross(r, s);
    if (denominator == 0)
        return false;
    const double t = Cross(a - p, s) / denominator, w = Cross(a - p, r) / denominator;
    if (t < 0 || t > 1 || w < 0 || w > 1)
        return false;
    u = t;
    at = a + s * w;
    return true;
}

/// Clips a line to a box; each run inside is a part.
std::vector<std::vector<WKSPoint>> ClipToBox(const std::vector<WKSPoint>& points, const WKSEnvelope& box) {
    std::vector<std::vector<WKSPoint>> parts;
    std::vector<WKSPoint> part;
    const auto inside = [&](WKSPoint p) {
        return p.x >= box.xMin && p.x <= box.xMax && p.y >= box.yMin && p.y <= box.yMax;
    };
    const auto flush = [&] {
        if (part.size() >= 2)
            parts.push_back(std::move(part));
        part.clear();
    };
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const WKSPoint a = points[i], b = points[i + 1];
        if (inside(a) && inside(b)) {
            if (part.empty())
                part.push_back(a);
            part.push_back(b);
            continue;
        }
        double t0 = 0, t1 = 1;
        if (!ClipSegment(a, b, box, t0, t1)) {
            flush();
            continue;
        }
        const WKSPoint from = t0 == 0 ? a : a + (b - a) * t0, to = t1 == 1 ? b : a + (b - a) * t1;
        if (part.empty() || part.back() != from) {
            flush();
            part.push_back(from);
        }
        part.push_back(to);
        if (t1 < 1)
            flush();
    }
    flush();
    // A closed line that begins inside the box and leaves it is one part across its seam, not two that meet there.
    if (parts.size() >= 2 && points.front() == points.back() && parts.front().front() == points.front() &&
        parts.back().back() == points.back()) {
        parts.back().insert(parts.back().end(), parts.front().begin() + 1, parts.front().end());
        parts.erase(parts.begin());
    }
    return parts;
}

double Length(const std::vector<WKSPoint>& points) {
    double length = 0;
    for (size_t i = 1; i < points.size(); ++i)
        length += std::sqrt(SquaredDistance(points[i - 1], points[i]));
    return length;
}

double SignedArea(const std::vector<WKSPoint>& points) {
    double twice = 0;
    for (size_t i = 0; i < points.size(); ++i)
        twice += Cross(points[i], points[(i + 1) % points.size()]);
    return twice / 2;
}

/// The drop rules: lines too short for the raster, slivers that close on themselves, and specks.
bool Dropped(const std::vector<WKSPoint>& points, const WKSEnvelope& extent) {
    const size_t k = points.size();
    if (k < 2)
        return true;
    const double length = Length(points);
    if (k <= 500 && length < 0.003 * std::min(extent.Width(), extent.Height()))
        return true;
    if (k <= 500 && std::sqrt(SquaredDistance(points.front(), points.back())) < 0.01 &&
        std::abs(SignedArea(points)) < 0.01 * length)
        return true;
    if (k < 10) {
        WKSEnvelope box;
        for (WKSPoint point : points)
            box.Include(point);
        if (std::max(box.Width(), box.Height()) <= c_smallFeature)
            return true;
        if (points.front() == points.back() && std::min(box.Width(), box.Height()) <= c_smallFeature)
            return true;
    }
    return false;
}

bool PositionIsOpen(const BarrierLattice::Stretches& region, double position) {
    for (const auto& [from, to] : region) {
        const double q = to > position + 4 ? position + 4 : position;
        if (from < q && q < to)
            return true;
    }
    return false;
}

}  // namespace

class ContourBarrierEngine::Sweep {
public:
    using Segments = std::vector<std::pair<WKSPoint, WKSPoint>>;

    Sweep(ContourBarrierEngine& engine, const ContourRaster& raster, LinePieces& pieces)
        : m_engine(engine),
          m_levels(engine.m_levels),
          m_barriers(engine.m_barriers.get()),
          m_raster(raster),
          m_pieces(pieces),
          m_rows(raster.rows),
          m_columns(raster.columns) {
        // Blocks of up to 512 rows and about 16 MiB.
        const int64_t wanted = std::min<int64_t>(512, 16777216 / (8 * std::max<int64_t>(m_columns, 1)));
        m_blockRows = 1;
        while (m_blockRows < wanted)
            m_blockRows *= 2;
        m_blockRows = std::max<int64_t>(1, std::min(m_blockRows, m_rows));
        m_window.resize(8);
        if (m_barriers && !m_barriers->Empty()) {
            const int64_t width = m_columns + 3, height = m_rows + 3;
            m_near.assign(static_cast<size_t>(width * height), false);
            m_touched.assign(static_cast<size_t>(width * height), false);
            for (const auto& [squareRow, squareCol] : m_barriers->TouchedSquares()) {
                const int64_t a = squareRow, b = squareCol;
                if (a + 1 >= 0 && a + 1 < height && b + 1 >= 0 && b + 1 < width)
                    m_touched[static_cast<size_t>((a + 1) * width + b + 1)] = true;
                for (int64_t r = std::max<int64_t>(a - 1, 0); r <= std::min(a + 2, height - 1); ++r)
                    for (int64_t c = std::max<int64_t>(b - 1, 0); c <= std::min(b + 2, width - 1); ++c)
                        m_near[static_cast<size_t>(r * width + c)] = true;
            }
            m_blocked = m_barriers->SamplesOnBarriers().begin();
        }
    }

    /// Sweeps the rows in order. Between two rows at which a block of rows is read, the crossings of the squares
    /// that lie between samples with data and that no barrier meets are traced ahead on all threads, from the levels
    /// as they stand when the first of those rows starts; the rows are then swept in order on this thread, which takes
    /// those crossings for as long as the levels and their tolerance are still the same, and traces every other square
    /// itself. The pieces, their numbers and their vertices are those of a sweep on one thread, which traces every
    /// square itself.
    void Run(bool sizeGuard, const Poll& poll) {
        const bool barriers = !m_near.empty();
        if (barriers) {
            m_barriers->AdvanceToRow(-2);
            m_barriers->AdvanceToRow(-1);
        }
        const auto startRow = [&](int64_t row) {
            if (poll)
                poll();
            if (barriers)
                m_barriers->AdvanceToRow(static_cast<int32_t>(row));
            if (sizeGuard && m_pieces.VertexTotal() > c_guardStart) {
                const double projected = ProjectedVertices(m_pieces.VertexTotal(), row, m_rows, m_columns);
                if (projected > c_guardLimit)
                    throw Error(msg::ContoursTooLargeForShp(static_cast<int64_t>(projected)));
            }
            LoadRowsUpTo(row + 2);
            m_row = row;
            m_topCursor = 0;
            m_estimates.erase(m_estimates.begin(), m_estimates.lower_bound(Key{row - 3, -10, 0, 0}));
        };
        // On one thread there is nobody to trace ahead.
        const bool ahead = ThreadCount() > 1;
        for (int64_t row = 0; row <= m_rows;) {
            startRow(row);
            // The offset is fixed by the first square that meets a level.
            if (!ahead || row == 0 || row == m_rows || m_levels.Offset() == 0) {
                SweepRow(nullptr);
                ++row;
                continue;
            }
            // Up to the row that reads the next block.
            const int64_t blockEnd = m_blockStart + m_blockCount, end = blockEnd >= m_rows ? m_rows + 1 : blockEnd - 2;
            row = SweepAhead(row, end, startRow);
        }
        FinishEnds(m_rowEnds[0]);
        FinishEnds(m_rowEnds[1]);
    }

private:
    static constexpr int64_t c_rowsPerBatch = 4;
    /// What the rows traced ahead and not yet swept may hold at once, roughly.
    static constexpr size_t c_bytesAhead = size_t{32} << 20;

    /// A crossing of a square traced ahead: its ends' sides, its level, and its points in `RowAhead::points`.
    struct CrossingAhead {
        int32_t column;
        int8_t edgeA, edgeB;
        uint32_t first, count;
        double level;
    };
    /// The squares of a row traced ahead. `state` per square: 0 not traced ahead, 1 no crossing, 2 crossings.
    struct RowAhead {
        std::vector<uint8_t> state;
        std::vector<CrossingAhead> crossings;
        std::vector<WKSPoint> points;

        size_t Bytes() const {
            return state.capacity() + crossings.capacity() * sizeof(CrossingAhead) +
                   points.capacity() * sizeof(WKSPoint);
        }
    };
    /// What the crossings traced ahead were traced with.
    struct LevelsAhead {
        std::vector<ContourLevelSet::Level> levels;
        double tolerance = 0;
    };

    bool LevelsStillAre(const LevelsAhead& ahead) {
        RefreshLevels();
        if (m_levels.Tolerance() != ahead.tolerance || m_levelList.size() != ahead.levels.size())
            return false;
        for (size_t i = 0; i < ahead.levels.size(); ++i)
            if (m_levelList[i].stored != ahead.levels[i].stored)
                return false;
        return true;
    }

    /// Sweeps the row `m_row`, which has started, taking the crossings traced ahead where it is given them.
    void SweepRow(const RowAhead* ahead, const LevelsAhead* levels = nullptr) {
        const int64_t row = m_row;
        // Squares inside the raster between the rows held, of which only some meet a level.
        const double* above = row >= 1 && row < m_rows ? m_window[(row - 1) % 8].data() : nullptr;
        const double* below = above ? m_window[row % 8].data() : nullptr;
        uint64_t version = m_levels.Version();
        size_t next = 0;
        for (int64_t col = 0; col <= m_columns; ++col) {
            m_col = col;
            const uint8_t state = ahead ? ahead->state[static_cast<size_t>(col)] : 0;
            if (state == 2) {
                for (; next < ahead->crossings.size() && ahead->crossings[next].column == col; ++next) {
                    const CrossingAhead& crossing = ahead->crossings[next];
                    const auto from = ahead->points.begin() + crossing.first;
                    m_chord.assign(from, from + crossing.count);
                    Connect(m_chord, {crossing.edgeA, true}, {crossing.edgeB, true}, crossing.level);
                }
            } else if (state == 0 && (!above || col == 0 || col == m_columns || !CrossesNoLevel(above, below, col))) {
                Square();
                // A square traced here may have added a level; what was traced ahead holds while the levels agree.
                if (ahead && m_levels.Version() != version) {
                    version = m_levels.Version();
                    if (!LevelsStillAre(*levels)) {
                        m_aheadStale = true;
                        ahead = nullptr;
                    }
                }
            }
            if (std::vector<OpenEnd>& ends = m_columnEnds[(col + 1) & 1]; !ends.empty())
                FinishEnds(ends);
        }
        FinishEnds(m_columnEnds[0]);
        FinishEnds(m_columnEnds[1]);
        FinishEnds(m_rowEnds[(row + 1) & 1]);
    }

    /// Sweeps the rows from `row`, which has started, to before `end`, tracing them ahead on all threads; returns the
    /// row to go on with, which has not started.
    template <class StartRow>
    int64_t SweepAhead(int64_t row, int64_t end, const StartRow& startRow) {
        const auto levels = std::make_shared<LevelsAhead>();
        RefreshLevels();
        levels->levels = m_levelList;
        levels->tolerance = m_levels.Tolerance();
        m_aheadStale = false;
        const int64_t first = row;
        int64_t planned = row;
        // The rows before the block that the first rows' squares reach, as the window holds them.
        const int64_t seamStart = std::min(row - 1, m_blockStart);
        std::vector<double> seam;
        for (int64_t r = seamStart; r < m_blockStart; ++r)
            seam.insert(seam.end(), m_window[r % 8].begin(), m_window[r % 8].end());
        const auto rowOf = [&](int64_t r) {
            return r >= m_blockStart ? m_block.data() + (r - m_blockStart) * m_columns
                                     : seam.data() + (r - seamStart) * m_columns;
        };
        // Until a row traced ahead has told what one holds, the first is traced here, and swept as the rows traced
        // on other threads are.
        if (m_bytesPerRowAhead == 0 && planned < end) {
            RowAhead own;
            if (planned >= 1 && planned < m_rows)
                TraceRowAhead(planned, rowOf(planned - 1), rowOf(planned), *levels, own);
            m_bytesPerRowAhead = std::max<size_t>(own.Bytes(), 1);
            SweepRow(own.state.empty() ? nullptr : &own, levels.get());
            ++planned;
        }
        // Rows dense in lines hold megabytes each as they wait: a batch has as many rows as keep those under way
        // within their share of memory, and no more batches are under way than keep every thread busy, nor than that
        // share allows a row each. Once rows hold more than twice what one held when this was planned, the rows
        // after those under way are planned anew.
        const size_t plannedFor = m_bytesPerRowAhead;
        const size_t underWay =
            std::clamp<size_t>(c_bytesAhead / plannedFor, 2, static_cast<size_t>(ThreadCount()) + 2);
        RunBatchesInOrder(
            [&]() -> BatchWork {
                if (planned >= end || m_aheadStale || (underWay > 2 && m_bytesPerRowAhead > 2 * plannedFor))
                    return {};
                const int64_t rows = std::clamp<int64_t>(
                    static_cast<int64_t>(c_bytesAhead / (underWay * std::max<size_t>(m_bytesPerRowAhead, 1))), 1,
                    c_rowsPerBatch);
                const int64_t from = planned, to = std::min(end, planned + rows);
                planned = to;
                return [this, from, to, first, levels, &rowOf, &startRow]() -> BatchDelivery {
                    auto rows = std::make_shared<std::vector<RowAhead>>(static_cast<size_t>(to - from));
                    for (int64_t r = from; r < to; ++r)
                        if (r >= 1 && r < m_rows)
                            TraceRowAhead(r, rowOf(r - 1), rowOf(r), *levels, (*rows)[static_cast<size_t>(r - from)]);
                    return [this, from, to, first, levels, rows, &startRow] {
                        for (int64_t r = from; r < to; ++r) {
                            if (r != first)
                                startRow(r);
                            const RowAhead& ahead = (*rows)[static_cast<size_t>(r - from)];
                            m_bytesPerRowAhead = std::max(m_bytesPerRowAhead, ahead.Bytes());
                            if (ahead.state.empty()) {
                                SweepRow(nullptr);
                                continue;
                            }
                            // A row that read a block, or a square that added a level, may have changed the levels.
                            if (!m_aheadStale && !LevelsStillAre(*levels))
                                m_aheadStale = true;
                            SweepRow(m_aheadStale ? nullptr : &ahead, levels.get());
                        }
                    };
                };
            },
            underWay);
        return planned;
    }

    /// Traces the crossings of the squares of a row that `SweepRow` may take: those whose four samples have data
    /// and that no barrier meets, with the levels given.
    void TraceRowAhead(int64_t row, const double* above, const double* below, const LevelsAhead& levels,
                       RowAhead& out) const {
        out.state.assign(static_cast<size_t>(m_columns + 1), 0);
        std::vector<std::pair<WKSPoint, WKSPoint>> stack;
        std::vector<WKSPoint> points;
        for (int64_t col = 1; col < m_columns; ++col) {
            const std::array<double, 4> c{below[col - 1], above[col - 1], above[col], below[col]};
            if (!(c[0] < c_missingValue && c[1] < c_missingValue && c[2] < c_missingValue && c[3] < c_missingValue) ||
                Touched(row, col))
                continue;
            const size_t before = out.crossings.size();
            if (IsFlat(c)) {
                out.state[static_cast<size_t>(col)] = 1;
                continue;
            }
            const WKSPoint lowerLeft{double(col), double(m_rows - row)};
            ForEachCrossing(c, levels.levels, [&](int edgeA, int edgeB, double z) {
                double positionA = 0, positionB = 0;
                const WKSPoint a = EdgePoint(edgeA, z, c, lowerLeft, positionA),
                               b = EdgePoint(edgeB, z, c, lowerLeft, positionB);
                TraceChord(a, b, Surface{c}, z, lowerLeft, levels.tolerance, points, stack);
                out.crossings.push_back({static_cast<int32_t>(col), static_cast<int8_t>(edgeA),
                                         static_cast<int8_t>(edgeB), static_cast<uint32_t>(out.points.size()),
                                         static_cast<uint32_t>(points.size()), z});
                out.points.insert(out.points.end(), points.begin(), points.end());
            });
            out.state[static_cast<size_t>(col)] = out.crossings.size() > before ? 2 : 1;
        }
    }

    /// A piece's end that waits on a side for the square beyond it: `counter` is the sequence of the vertex there,
    /// negative on the piece's start side.
    struct OpenEnd {
        WKSPoint point;
        double level;
        int32_t piece;
        int32_t counter;
        bool used = false;
    };
    /// An estimated corner: the sample, and the barrier crossing that bounds the side from which it was seen.
    struct Key {
        int64_t row, column;
        double x, y;
        auto operator<=>(const Key&) const = default;
    };
    struct End {
        int edge;  ///< 0 left, 1 top, 2 right, 3 bottom; -1 where a barrier cuts the line
        bool open;
    };

    void LoadRowsUpTo(int64_t last) {
        last = std::min(last, m_rows - 1);
        while (m_loaded <= last) {
            if (m_loaded >= m_blockStart + m_blockCount) {
                m_blockStart = m_loaded;
                m_blockCount = std::min(m_blockRows, m_rows - m_blockStart);
                m_block.resize(static_cast<size_t>(m_blockCount * m_columns));
                // In parts of about 2 MiB, which is what the reader then holds beside the block.
                const int64_t part = std::max<int64_t>(1, 262144 / std::max<int64_t>(m_columns, 1));
                for (int64_t at = 0; at < m_blockCount; at += part)
                    m_raster.read(m_blockStart + at, std::min(part, m_blockCount - at),
                                  m_block.data() + at * m_columns);
                for (double& value : m_block) {
                    if (value == m_raster.noData || value >= c_missingValue || std::isnan(value))
                        value = c_largestDouble;
                    else
                        value *= m_engine.m_zFactor;
                }
                m_levels.ExtendRange(m_block, c_largestDouble);
                // Samples on a barrier are never used as they are.
                if (!m_near.empty()) {
                    const auto& blocked = m_barriers->SamplesOnBarriers();
                    for (; m_blocked != blocked.end() && m_blocked->first < m_blockStart + m_blockCount; ++m_blocked) {
                        const auto [row, column] = *m_blocked;
                        if (row < m_blockStart || column < 0 || column >= m_columns)
                            continue;
                        double& value = m_block[static_cast<size_t>((row - m_blockStart) * m_columns + column)];
                        if (value != c_largestDouble)
                            value = c_missingValue;
                    }
                }
            }
            std::vector<double>& slot = m_window[m_loaded % 8];
            const double* from = m_block.data() + (m_loaded - m_blockStart) * m_columns;
            slot.assign(from, from + m_columns);
            ++m_loaded;
        }
    }

    double Sample(int64_t row, int64_t column) const {
        if (row < 0 || row >= m_rows || column < 0 || column >= m_columns)
            return c_largestDouble;
        return m_window[row % 8][column];
    }
    WKSPoint SamplePoint(int64_t row, int64_t column) const { return {double(column + 1), double(m_rows - row)}; }

    void RefreshLevels() {
        if (m_levelsVersion != m_levels.Version() || m_levelsVersion == 0) {
            m_levelList = m_levels.Levels();
            m_levelsVersion = m_levels.Version();
        }
    }

    /// Whether the square (m_row, col) inside the raster, whose samples all have data and that no barrier meets,
    /// would leave `Region` without a crossing: its values are flat, or no level lies above the lowest and at or
    /// below the highest. It answers only where `Square` would go straight to `Region` with the samples as they are.
    bool CrossesNoLevel(const double* above, const double* below, int64_t col) {
        const double c0 = below[col - 1], c1 = above[col - 1], c2 = above[col], c3 = below[col];
        if (!(c0 < c_missingValue && c1 < c_missingValue && c2 < c_missingValue && c3 < c_missingValue))
            return false;
        if (Touched(m_row, col))
            return false;
        if (std::abs(c1 - c0) <= 1e-8 && std::abs(c2 - c0) <= 1e-8 && std::abs(c3 - c0) <= 1e-8)
            return true;
        // Before the offset is fixed, `Region` fixes it.
        if (m_levels.Offset() == 0)
            return false;
        const double low = std::min(std::min(c0, c1), std::min(c2, c3)),
                     high = std::max(std::max(c0, c1), std::max(c2, c3));
        if (m_gapVersion != m_levels.Version() || !(m_gapLow <= low && low < m_gapHigh)) {
            RefreshLevels();
            // The levels on either side of the lowest value: none between them.
            const auto next = std::upper_bound(m_levelList.begin(), m_levelList.end(), low,
                                               [](double a, const ContourLevelSet::Level& b) { return a < b.stored; });
            m_gapHigh = next == m_levelList.end() ? c_infinity : next->stored;
            m_gapLow = next == m_levelList.begin() ? -c_infinity : std::prev(next)->stored;
            m_gapVersion = m_levels.Version();
        }
        return high < m_gapHigh;
    }

    void Square() {
        const int64_t row = m_row, col = m_col;
        const int64_t sampleRows[4] = {row, row - 1, row - 1, row}, sampleCols[4] = {col - 1, col - 1, col, col};
        std::array<double, 4> raw;
        bool any = false;
        for (int k = 0; k < 4; ++k) {
            raw[k] = Sample(sampleRows[k], sampleCols[k]);
            any = any || raw[k] != c_largestDouble;
        }
        if (!any)
            return;
        const WKSPoint lowerLeft{double(col), double(m_rows - row)};
        static const BarrierLattice::Stretches whole{{0.0, 4.0}};
        Segments segments;
        const std::vector<BarrierLattice::Stretches>* regions = nullptr;
        if (Touched(row, col)) {
            segments = m_barriers->SegmentsIn(static_cast<int32_t>(row), static_cast<int32_t>(col));
            regions = &m_regions.Of(*m_barriers, row, col);
        }
        const bool undivided = !regions || (regions->size() == 1 && (*regions)[0] == whole);
        if (undivided && segments.empty()) {
            if (raw[0] < c_missingValue && raw[1] < c_missingValue && raw[2] < c_missingValue &&
                raw[3] < c_missingValue) {
                Region(raw, lowerLeft, nullptr, {});
                return;
            }
            Region(Corners(raw, whole, true, lowerLeft, sampleRows, sampleCols), lowerLeft, nullptr, {});
            return;
        }
        if (undivided) {
            Region(Corners(raw, whole, true, lowerLeft, sampleRows, sampleCols), lowerLeft, nullptr, segments);
            return;
        }
        for (const auto& region : *regions)
            Region(Corners(raw, region, false, lowerLeft, sampleRows, sampleCols), lowerLeft, &region, segments);
    }

    /// The corner values of one region of the square: its own samples where they have data, then the samples that it
    /// reaches round a barrier's end, else estimates.
    std::array<double, 4> Corners(const std::array<double, 4>& raw, const BarrierLattice::Stretches& region, bool whole,
                                  WKSPoint lowerLeft, const int64_t* sampleRows, const int64_t* sampleCols) {
        std::array<double, 4> corners = raw;
        std::optional<std::array<double, 4>> fit;
        std::optional<uint32_t> reach;
        const auto reached = [&] {
            if (!reach)
                reach =
                    NearBarrier(m_row, m_col) ? m_barriers->ReachSamples(m_regions, m_row, m_col, region) : 0x1FFFFFFu;
            return *reach;
        };
        static constexpr int c_cornerSample[4] = {11, 6, 7, 12};
        bool estimated = false;
        for (int k = 0; k < 4; ++k) {
            const bool open = whole || PositionIsOpen(region, k);
            if (open && raw[k] < c_missingValue)
                continue;
            if (!open && raw[k] < c_missingValue && (reached() >> c_cornerSample[k] & 1)) {
                corners[k] = raw[k];
                continue;
            }
            std::vector<Key> keys;
            const int64_t j = sampleRows[k], i = sampleCols[k];
            if (open && raw[k] != c_missingValue) {
                keys.push_back({j, i, -c_largestDouble, -c_largestDouble});
            } else {
                // Where the region reaches the corner along a side, the point just short of it on that side; else
                // the crossing nearest the corner on that side. A square across the side shares the point.
                double before = -1, after = 5;
                const double lo = k == 0 ? 3 : k - 1, hi = k == 0 ? 4 : k;
                for (const auto& [from, to] : region) {
                    const double end = to - 4 * std::floor((to - 1e-12) / 4), start = std::fmod(from, 4.0);
                    if (end > lo && end < hi)
                        before = std::max(before, end);
                    if (start > k && start < k + 1)
                        after = std::min(after, start);
                }
                if (PositionIsOpen(region, hi - c_sideKey))
                    before = hi - c_sideKey;
                if (PositionIsOpen(region, k + c_sideKey))
                    after = k + c_sideKey;
                for (double position : {before, after}) {
                    if (position < 0 || position > 4)
                        continue;
                    const WKSPoint at = BarrierLattice::PointAt(position, lowerLeft);
                    keys.push_back({j, i, at.x, at.y});
                }
            }
            double value = c_largestDouble;
            bool found = false;
            for (const Key& key : keys) {
                if (auto at = m_estimates.find(key); at != m_estimates.end()) {
                    value = at->second;
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (!fit)
                    fit = Fit(reached());
                value = (*fit)[k];
                // A surface fitted to the samples may leave the range of the cells beyond the raster or in NoData,
                // and a level that no cell reaches would be drawn there.
                if (value < c_missingValue && m_levels.CellMinimum() <= m_levels.CellMaximum())
                    value = std::clamp(value, m_levels.CellMinimum(), m_levels.CellMaximum());
                estimated = true;
            }
            for (const Key& key : keys)
                m_estimates.emplace(key, value);
            corners[k] = value;
        }
        if (estimated)
            m_levels.ExtendRangeFromCorners(corners);
        return corners;
    }

    /// A surface over the samples of the 5 x 5 window that the region reaches.
    std::array<double, 4> Fit(uint32_t reach) const {
        std::array<double, 25> window;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
                window[5 * r + c] = Sample(m_row - 2 + r, m_col - 2 + c);
        std::array<double, 4> corners{};
        BarrierLattice::FitCornerValues(window, reach, c_largestDouble, corners, 15);
        return corners;
    }

    /// Whether a barrier may meet the square (row, col).
    bool Touched(int64_t row, int64_t col) const {
        if (m_touched.empty())
            return false;
        const int64_t r = row + 1, c = col + 1;
        if (r < 0 || c < 0 || r >= m_rows + 3 || c >= m_columns + 3)
            return false;
        return m_touched[static_cast<size_t>(r * (m_columns + 3) + c)];
    }

    /// Whether a barrier meets a square of the 4 x 4 around the square (row, col).
    bool NearBarrier(int64_t row, int64_t col) const {
        if (m_near.empty())
            return false;
        const int64_t r = row + 1, c = col + 1;
        if (r < 0 || c < 0 || r >= m_rows + 3 || c >= m_columns + 3)
            return false;
        return m_near[static_cast<size_t>(r * (m_columns + 3) + c)];
    }

    static WKSPoint EdgePoint(int edge, double z, const std::array<double, 4>& c, WKSPoint lowerLeft,
                              double& position) {
        // Each side's crossing is computed from its lower or left corner, as the neighbour across it computes it.
        switch (edge) {
            case 0: {
                const double t = (z - c[0]) / (c[1] - c[0]);
                position = t;
                return {lowerLeft.x, lowerLeft.y + t};
            }
            case 1: {
                const double t = (z - c[1]) / (c[2] - c[1]);
                position = 1 + t;
                return {lowerLeft.x + t, lowerLeft.y + 1};
            }
            case 2: {
                const double t = (z - c[3]) / (c[2] - c[3]);
                position = 3 - t;
                return {lowerLeft.x + 1, lowerLeft.y + t};
            }
            default: {
                const double t = (z - c[0]) / (c[3] - c[0]);
                position = 4 - t;
                return {lowerLeft.x + t, lowerLeft.y};
            }
        }
    }

    static bool IsFlat(const std::array<double, 4>& c) {
        bool flat = true;
        for (double value : c)
            flat = flat && std::abs(value - c[0]) <= 1e-8;
        return flat;
    }

    void Region(const std::array<double, 4>& c, WKSPoint lowerLeft, const BarrierLattice::Stretches* region,
                std::span<const std::pair<WKSPoint, WKSPoint>> pieces) {
        for (double value : c)
            if (value >= c_missingValue)
                return;
        if (IsFlat(c))
            return;
        m_levels.ApplyOffset();
        RefreshLevels();
        ForEachCrossing(c, m_levelList, [&](int edgeA, int edgeB, double z) {
            Crossing(edgeA, edgeB, z, c, lowerLeft, region, pieces);
        });
    }

    /// The crossings of the levels through a square whose corners all have values and are not flat, in the order of
    /// the levels: `crossing(edgeA, edgeB, level)`.
    template <class Emit>
    static void ForEachCrossing(const std::array<double, 4>& c, std::span<const ContourLevelSet::Level> levels,
                                const Emit& crossing) {
        double low = c[0], high = c[0];
        for (double value : c) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
        auto level = std::lower_bound(levels.begin(), levels.end(), low,
                                      [](const ContourLevelSet::Level& a, double b) { return a.stored < b; });
        for (; level != levels.end() && level->stored <= high; ++level) {
            const double z = level->stored;
            bool above[4];
            for (int k = 0; k < 4; ++k)
                above[k] = z > c[k];
            unsigned mask = 0;
            for (int k = 0; k < 4; ++k)
                if (above[k] != above[(k + 1) % 4])
                    mask |= 1u << k;
            if (mask == 0)
                continue;
            if (mask == 15) {
                const double t0 = (z - c[0]) / (c[1] - c[0]), t3 = (z - c[3]) / (c[2] - c[3]);
                if (t3 > t0) {
                    crossing(0, 3, z);
                    crossing(1, 2, z);
                } else {
                    crossing(0, 1, z);
                    crossing(2, 3, z);
                }
                continue;
            }
            int edges[2], count = 0;
            for (int k = 0; k < 4; ++k)
                if (mask >> k & 1)
                    edges[count++] = k;
            if (count == 2)
                crossing(edges[0], edges[1], z);
        }
    }

    void Crossing(int edgeA, int edgeB, double z, const std::array<double, 4>& c, WKSPoint lowerLeft,
                  const BarrierLattice::Stretches* region, std::span<const std::pair<WKSPoint, WKSPoint>> pieces) {
        double positionA = 0, positionB = 0;
        const WKSPoint a = EdgePoint(edgeA, z, c, lowerLeft, positionA),
                       b = EdgePoint(edgeB, z, c, lowerLeft, positionB);
        const bool openA = !region || PositionIsOpen(*region, positionA),
                   openB = !region || PositionIsOpen(*region, positionB);
        if (!openA && !openB)
            return;
        std::vector<WKSPoint>& points = m_chord;
        TraceChord(a, b, Surface{c}, z, lowerLeft, m_levels.Tolerance(), points, m_stack);
        if (pieces.empty()) {
            Connect(points, {edgeA, openA}, {edgeB, openB}, z);
            return;
        }
        // Where the line meets a barrier in the square, it ends.
        struct Hit {
            double along;
            WKSPoint at;
        };
        std::vector<Hit> hits;
        for (size_t i = 0; i + 1 < points.size(); ++i)
            for (const auto& [start, end] : pieces) {
                double u = 0;
                WKSPoint at;
                if (Intersect(points[i], points[i + 1], start, end, u, at))
                    hits.push_back({double(i) + u, at});
            }
        if (hits.empty()) {
            Connect(points, {edgeA, openA}, {edgeB, openB}, z);
            return;
        }
        std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.along < y.along; });
        // The end stays a hair short of the barrier, so that rounding cannot put it across.
        const auto shortOf = [](WKSPoint at, WKSPoint toward) {
            const double length = std::sqrt(SquaredDistance(at, toward));
            return length == 0 ? at : at + (toward - at) * std::min(0.5, c_shortOfBarrier / length);
        };
        const auto upTo = [&](const Hit& hit) {
            std::vector<WKSPoint> part(points.begin(), points.begin() + static_cast<ptrdiff_t>(hit.along) + 1);
            part.push_back(shortOf(hit.at, part.back()));
            return part;
        };
        const auto from = [&](const Hit& hit) {
            const auto rest = points.begin() + static_cast<ptrdiff_t>(hit.along) + 1;
            std::vector<WKSPoint> part{shortOf(hit.at, *rest)};
            part.insert(part.end(), rest, points.end());
            return part;
        };
        std::vector<WKSPoint> first, second;
        if (openA)
            first = upTo(hits.front());
        if (openB && (!openA || hits.size() >= 2))
            second = from(hits.back());
        if (!first.empty())
            Connect(first, {edgeA, true}, {-1, false}, z);
        if (!second.empty())
            Connect(second, {-1, false}, {edgeB, true}, z);
    }

    /// The contour of the surface from a to b, refined where the chord strays from it.
    static void TraceChord(WKSPoint a, WKSPoint b, const Surface& f, double z, WKSPoint lowerLeft, double tolerance,
                           std::vector<WKSPoint>& points, std::vector<std::pair<WKSPoint, WKSPoint>>& stack) {
        points.assign(1, a);
        const WKSPoint la = a - lowerLeft, lb = b - lowerLeft;
        if (std::abs(lb.x - la.x) < 1e-8 || std::abs(lb.y - la.y) < 1e-8 ||
            SquaredDistance(la, lb) < c_cornerTolerance * c_cornerTolerance) {
            points.push_back(b);
            return;
        }
        stack.assign(1, {la, lb});
        while (!stack.empty()) {
            const auto [p, q] = stack.back();
            stack.pop_back();
            const bool last = stack.empty();
            const auto accept = [&] { points.push_back(last ? b : q + lowerLeft); };
            if (static_cast<int>(points.size()) >= c_maxChordPoints - 1) {
                points.push_back(b);
                break;
            }
            const double length = std::sqrt(SquaredDistance(p, q));
            const double g1 = f(p.x, q.y) - z, g2 = f(q.x, p.y) - z;
            if (length <= c_cornerTolerance || std::abs(g1 + g2) < tolerance || g1 * g2 > 0) {
                accept();
                continue;
            }
            const double t = (g1 - std::copysign(std::sqrt(-g1 * g2), g1)) / (g1 + g2);
            const double distance = 2 * std::abs((q.x - p.x) * (q.y - p.y) * (t - 0.5)) / length;
            if (distance <= c_cornerTolerance) {
                accept();
                continue;
            }
            const WKSPoint c1{p.x, q.y}, c2{q.x, p.y};
            const WKSPoint m = c1 + (c2 - c1) * t;
            stack.push_back({m, q});
            stack.push_back({p, m});
        }
    }

    // Pieces and the ends where they wait for the next square.

    OpenEnd* Match(int edge, WKSPoint point, double z) {
        if (edge == 0) {
            for (OpenEnd& end : m_columnEnds[(m_col + 1) & 1])
                if (!end.used && end.level == z && end.point.x == point.x &&
                    std::abs(end.point.y - point.y) <= c_sameEnd)
                    return &end;
            return nullptr;
        }
        std::vector<OpenEnd>& top = m_rowEnds[(m_row + 1) & 1];
        while (m_topCursor < top.size() && top[m_topCursor].point.x < double(m_col))
            ++m_topCursor;
        for (size_t i = m_topCursor; i < top.size() && top[i].point.x <= double(m_col + 1); ++i)
            if (!top[i].used && top[i].level == z && top[i].point.y == point.y &&
                std::abs(top[i].point.x - point.x) <= c_sameEnd)
                return &top[i];
        return nullptr;
    }

    void Wait(int32_t piece, int32_t counter, int edge, WKSPoint point, double z) {
        std::vector<OpenEnd>& list = edge == 2 ? m_columnEnds[m_col & 1] : m_rowEnds[m_row & 1];
        list.push_back({point, z, piece, counter});
    }

    /// Writes the run of a crossing: it continues the piece that waits at its incoming end, or opens one, and ends
    /// it, joins it to the piece waiting at its other end, or leaves that end waiting.
    void Connect(std::vector<WKSPoint>& points, End a, End b, double z) {
        const auto incoming = [](End end) { return end.open && (end.edge == 0 || end.edge == 1); };
        const auto outgoing = [](End end) { return end.open && (end.edge == 2 || end.edge == 3); };
        if (incoming(b) && !incoming(a)) {
            std::reverse(points.begin(), points.end());
            std::swap(a, b);
        }
        const int32_t n = static_cast<int32_t>(points.size());
        int32_t piece = 0, counter = 0;
        if (OpenEnd* from = incoming(a) ? Match(a.edge, points.front(), z) : nullptr) {
            from->used = true;
            piece = from->piece;
            counter = from->counter;
            for (int32_t i = 1; i < n; ++i) {
                counter += counter < 0 ? -1 : 1;
                m_pieces.AddVertex(points[static_cast<size_t>(i)], z, piece, counter);
            }
            m_pieces.AddPieceVertices(piece, -1, false, false, n - 1, z);
        } else if (outgoing(a)) {
            // Both ends leave the square: the piece grows at both, its start side counting down.
            piece = m_pieces.AddPieceVertices(0, -1, false, false, n, z);
            for (int32_t i = 0; i < n; ++i)
                m_pieces.AddVertex(points[static_cast<size_t>(i)], z, piece, i - 1);
            Wait(piece, -1, a.edge, points.front(), z);
            counter = n - 2;
        } else {
            piece = m_pieces.AddPieceVertices(0, 0, true, false, n, z);
            for (int32_t i = 0; i < n; ++i)
                m_pieces.AddVertex(points[static_cast<size_t>(i)], z, piece, i);
            counter = n - 1;
        }
        if (OpenEnd* to = incoming(b) ? Match(b.edge, points.back(), z) : nullptr) {
            to->used = true;
            m_pieces.AddPieceVertices(piece, to->piece, counter < 0, to->counter < 0, 0, z);
        } else if (outgoing(b)) {
            Wait(piece, counter, b.edge, points.back(), z);
        } else {
            m_pieces.AddPieceVertices(piece, 0, counter < 0, false, 0, z);
        }
    }

    /// Ends the pieces whose ends no square took.
    void FinishEnds(std::vector<OpenEnd>& ends) {
        for (const OpenEnd& end : ends)
            if (!end.used)
                m_pieces.CloseEnd(end.piece, end.counter < 0);
        ends.clear();
        if (&ends == &m_rowEnds[(m_row + 1) & 1])
            m_topCursor = 0;
    }

    ContourBarrierEngine& m_engine;
    ContourLevelSet& m_levels;
    BarrierLattice* m_barriers;
    const ContourRaster& m_raster;
    LinePieces& m_pieces;
    int64_t m_rows, m_columns;

    int64_t m_blockRows = 1, m_blockStart = 0, m_blockCount = 0, m_loaded = 0;
    /// The rows of the block read last; no block is read while rows are traced ahead.
    std::vector<double> m_block;
    std::vector<std::vector<double>> m_window;

    int64_t m_row = 0, m_col = 0;
    std::vector<ContourLevelSet::Level> m_levelList;
    uint64_t m_levelsVersion = 0;
    /// Two neighbouring levels of `m_levelList` as it stood at `m_gapVersion`, with none between them.
    double m_gapLow = 0, m_gapHigh = 0;
    uint64_t m_gapVersion = 0;
    std::map<Key, double> m_estimates;
    BarrierLattice::RegionCache m_regions;
    /// Per square (row + 1, col + 1), whether a barrier meets a square of the 4 x 4 around it.
    std::vector<bool> m_near, m_touched;
    std::vector<std::pair<int64_t, int64_t>>::const_iterator m_blocked;

    std::vector<OpenEnd> m_columnEnds[2], m_rowEnds[2];
    /// Scratch of one crossing: its points, and the chords that wait to be refined.
    std::vector<WKSPoint> m_chord;
    std::vector<std::pair<WKSPoint, WKSPoint>> m_stack;
    size_t m_topCursor = 0;
    /// Set once the levels differ from those that the rows traced ahead were traced with.
    bool m_aheadStale = false;
    /// The most that one row traced ahead has held so far.
    size_t m_bytesPerRowAhead = 0;
};

ContourBarrierEngine::ContourBarrierEngine(ContourLevelSet& levels, double zFactor,
                                           std::shared_ptr<BarrierLattice> barriers)
    : m_levels(levels), m_zFactor(zFactor), m_barriers(std::move(barriers)) {}

ContourBarrierEngine::~ContourBarrierEngine() = default;

int64_t ContourBarrierEngine::VertexTotal() const {
    return m_vertexTotal;
}

double ContourBarrierEngine::ProjectedVertices(int64_t vertexTotal, int64_t row, int64_t rows, int64_t columns) {
    const double stride = double(columns + 2), total = stride * double(rows + 1);
    return row <= 0 ? 0 : double(vertexTotal) * total / (double(row) * stride);
}

void ContourBarrierEngine::TraceRaster(const ContourRaster& raster, bool sizeGuard, const std::function<void()>& poll) {
    if (m_levels.StatisticsKnown())
        m_levels.ApplyOffset();
    m_pieces = std::make_unique<LinePieces>();
    m_cellEnvelope = {0.5, 0.5, double(raster.columns) + 0.5, double(raster.rows) + 0.5};
    Sweep sweep(*this, raster, *m_pieces);
    sweep.Run(sizeGuard, poll);
    m_vertexTotal = m_pieces->VertexTotal();
}

void ContourBarrierEngine::WriteContourFeatures(const std::function<void()>& poll,
                                                const std::function<void(ContourLine&&)>& write) {
    if (!m_pieces)
        return;
    try {
        m_pieces->Sort();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw Error(msg::ContourSortFailed(CauseText(error) + "."), E_FAIL);
    }
    m_pieces->ReadLines(poll, [&](double level, std::vector<WKSPoint>& points) {
        points.erase(std::unique(points.begin(), points.end()), points.end());
        if (Dropped(points, m_cellEnvelope))
            return;
        auto parts = ClipToBox(points, m_cellEnvelope);
        if (parts.empty())
            return;
        ContourLine line{std::move(parts), level - m_levels.Offset(), ContourKind::Interval};
        // The level as given: 0.5 taken off 0.5 plus the offset is 0.49999999999999994.
        if (const ContourLevelSet::Level* found = m_levels.FirstFrom(level)) {
            line.kind = found->kind;
            if (found->stored == level)
                line.value = m_levels.ValueOf(*found);
        }
        write(std::move(line));
    });
    m_pieces.reset();
}

}  // namespace kessaline
