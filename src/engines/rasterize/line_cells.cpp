// The lengths of lines in cells, and the feature that each cell takes of them.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engines/rasterize/feature_rasterizer.h"
#include "platform/error.h"

namespace kessaline {

namespace {

constexpr int64_t c_minimumLine = 3;
// Sums stop here instead of growing on. Both terms of each addition are at most this cap, so the
// 64-bit sum cannot overflow before std::min cuts it back.
constexpr int64_t c_maxUnits = std::numeric_limits<int32_t>::max();
// Stands for a grid line that is never reached: the other direction's distance is then always the
// smaller one in the walk.
constexpr double c_farthest = std::numeric_limits<double>::max();

/// Cuts the segment p0-p1 to the closed window [0, width] x [0, height], keeping its direction. None when no part of
/// it lies inside; else whether the start moved.
std::optional<bool> ClipToWindow(WKSPoint& p0, WKSPoint& p1, double width, double height) {
    // The part of the segment kept so far, as fractions of its length; each window side can only
    // narrow it. For x from -5 to 15 in a window 10 wide, the left side gives 5/20 = 0.25 and the
    // right side 15/20 = 0.75, so the ends become 0 and 10.
    double from = 0, to = 1;
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const auto side = [&](double p, double q) {
        // Parallel to this side: no fraction can be worked out, and the segment is either wholly
        // on the inner side, the edge included, or wholly out.
        if (p == 0)
            return q >= 0;
        const double r = q / p;
        if (p < 0) {
            // Strict, so a segment that only touches the window is kept as a piece of no length.
            if (r > to)
                return false;
            from = std::max(from, r);
        } else {
            if (r < from)
                return false;
            to = std::min(to, r);
        }
        return true;
    };
    if (!side(-dx, p0.x) || !side(dx, width - p0.x) || !side(-dy, p0.y) || !side(dy, height - p0.y))
        return std::nullopt;
    const WKSPoint start = p0;
    if (to < 1)
        p1 = {start.x + to * dx, start.y + to * dy};
    if (from > 0)
        p0 = {start.x + from * dx, start.y + from * dy};
    return from > 0;
}

}  // namespace

void FeatureRasterizer::AddLineLength(int row, int column, uint32_t featureId, double length) {
    // Clamped while still a double, as converting one outside the integer's range is undefined.
    // Rounding comes before any summing: three separate pieces of 0.4 units each give 0, not 1.
    const int64_t units =
        static_cast<int64_t>(std::clamp(std::floor(length * m_unitScale + 0.5), -2147483648.0, 2147483647.0));
    if (units == 0 || row < 0 || column < 0 || row >= m_rows || column >= m_columns)
        return;
    // The stride is the block size, not the extent's columns, so an extent narrower than the block
    // still addresses the right cells.
    const int cell = row * m_blockColumns + column;
    // The pieces of a line that goes on in the same cell are summed at once.
    if (!m_lineCells.empty() && m_lineCells.back().cell == cell && m_lineCells.back().featureId == featureId) {
        // Only the latest entry is looked at; a line that leaves a cell and comes back makes a
        // second entry, which WriteLineCells adds to the first.
        m_lineCells.back().units = std::min(m_lineCells.back().units + units, c_maxUnits);
        return;
    }
    m_lineCells.push_back({cell, featureId, units});
}

void FeatureRasterizer::AddPolyline(const Geometry& shape, uint32_t featureId) {
    if (m_kind != Kind::Lines)
        throw Error("Lines are given to an engine of lines only.", E_INVALIDARG);
    // The walk through the cells would never reach the end of a segment whose length is not a number.
    if (!std::ranges::all_of(shape.XY(), IsFinite))
        throw Error("A line is given with a vertex that is not a finite position.", E_INVALIDARG);
    const double t = m_tolerance, width = m_cell.x, height = m_cell.y;
    const double windowWidth = m_columns * width, windowHeight = m_rows * height;
    const auto cellOf = [&](WKSPoint p) {
        // On the line between two cells: the cell on the left, or above.
        const int row = static_cast<int>(std::floor((windowHeight - p.y - t) / height));
        const int column = static_cast<int>(std::floor((p.x - t) / width));
        // After clipping, -1 comes only from a point on the window's left or top edge, or within
        // the tolerance of it. Inside, with cells 10 wide, x = 20 gives floor((20 - t) / 10) = 1,
        // the cell on the left.
        return std::pair(row == -1 ? 0 : row, column == -1 ? 0 : column);
    };
    std::vector<WKSPoint> points;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto xy = shape.PathXY(path);
        points.resize(xy.size());
        for (size_t i = 0; i < xy.size(); ++i)
            points[i] = Local(xy[i]);
        // The cell in which the previous segment ended, or none at the start of a path, after a
        // segment outside the window, or when the walk stopped in another cell than its end
        // point's.
        std::optional<std::pair<int, int>> current;
        for (size_t k = 0; k + 1 < points.size(); ++k) {
            WKSPoint p0 = points[k], p1 = points[k + 1];
            // Along the raster's left or top edge: into its first column or row.
            if (std::abs(p0.x - m_originOffset.x) < t / 2 && std::abs(p1.x - m_originOffset.x) < t / 2)
                p0.x = p1.x = m_originOffset.x + t;
            else if (std::abs(p0.y - m_originOffset.y) < t / 2 && std::abs(p1.y - m_originOffset.y) < t / 2)
                p0.y = p1.y = m_originOffset.y - t;
            // The direction of the walk comes from these unclipped ends, because clipping can
            // shorten a piece to a point, which has no direction of its own.
            const WKSPoint u0 = p0, u1 = p1;
            const std::optional<bool> moved = ClipToWindow(p0, p1, windowWidth, windowHeight);
            if (!moved) {
                current.reset();
                continue;
            }
            // A start moved by clipping is a new entry into the window, so the remembered cell no
            // longer applies to it.
            const std::pair<int, int> start = !current || *moved ? cellOf(p0) : *current;
            const std::pair<int, int> end = cellOf(p1);
            const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
            if (start == end) {
                AddLineLength(start.first, start.second, featureId, length);
                current = start;
                continue;
            }
            // Through the cells from the start, crossing a corner as a vertical line.
            const bool right = u1.x > u0.x, up = u1.y > u0.y;
            // Rows count downward while y grows upward, hence the opposite signs.
            const int rowStep = up ? -1 : 1, columnStep = right ? 1 : -1;
            auto [row, column] = start;
            const double left = column * width, rightSide = (column + 1) * width;
            const double top = (m_rows - row) * height, bottom = (m_rows - row - 1) * height;
            double nextX, nextY, stepX = width, stepY = height;
            // Within the tolerance of vertical no column is crossed, and dividing by a dx near
            // zero is avoided; the distance along the line is then simply that in y. The next
            // branch does the same for horizontal lines.
            if (std::abs(dx) <= t) {
                nextX = c_farthest;
                nextY = up ? top - p0.y : p0.y - bottom;
            } else if (std::abs(dy) <= t) {
                nextY = c_farthest;
                nextX = right ? rightSide - p0.x : p0.x - left;
            } else {
                // Distances along the segment between successive grid lines. With cells of 10 and
                // a segment of dx 30, dy 40, length 50, stepY is 10 / 0.8 = 12.5; a start 4 below
                // the next line up reaches it after 4 * 12.5 / 10 = 5.
                stepY = height / std::abs(dy / length);
                stepX = width / std::abs(dx / length);
                nextY = std::abs((up ? top : bottom) - p0.y) * stepY / height;
                nextX = std::abs((right ? rightSide : left) - p0.x) * stepX / width;
            }
            // `s` is the distance already given to cells. A horizontal line from x = 4 to 27 over
            // cells 10 wide has crossings at 6 and 16, and gives its three cells 6, 10 and 7.
            for (double s = 0;;) {
                // On a tie the column changes first; the row follows at the same distance, and the
                // cell between gets a length of 0, which AddLineLength drops.
                const bool horizontal = nextX > nextY;
                double& next = horizontal ? nextY : nextX;
                // A crossing within the tolerance of the end is not made, so no sliver falls into
                // the next cell and this one takes all that remains.
                const bool last = next >= length - t;
                const double e = last ? length : next;
                if (!last)
                    next += horizontal ? stepY : stepX;
                AddLineLength(row, column, featureId, e - s);
                if (last)
                    break;
                s = e;
                if (horizontal)
                    row += rowStep;
                else
                    column += columnStep;
            }
            // These can differ: a line going left that ends on a grid line stops in the cell on
            // its right, while cellOf names the one on its left. The next segment then looks up
            // its start afresh.
            if (std::pair(row, column) == end)
                current = end;
            else
                current.reset();
        }
    }
}

bool FeatureRasterizer::Better(const Candidate& c, const Candidate& w, bool smallerIdOnEqualUnits) const {
    if (c.featureId == w.featureId)
        return true;
    if (c.units < 0)
        return false;
    if (w.units < 0)
        return true;
    // Length decides only between equal priorities: 500 units at priority 2 beat 900 at priority
    // 1.
    if (m_records->PrioritiesInUse() && c.priority != w.priority)
        return c.priority > w.priority;
    return c.units > w.units || (smallerIdOnEqualUnits && c.units == w.units && c.featureId < w.featureId);
}

void FeatureRasterizer::SortLineCells() const {
    // A block has a value for each of its cells already, and often many more pieces of lines than cells: counting the
    // pieces of each cell places them in one pass, where comparing them took the most of a run.
    std::vector<uint32_t> starts(static_cast<size_t>(m_blockColumns) * m_blockRows + 1);
    // Counted one place further on, so that the running sums give each cell's first position.
    // Pieces in cells 2, 0, 2 of three give counts 0, 1, 0, 2 and sums 0, 1, 1, 3: cell 2 fills
    // positions 1 and 2. Each cell index must lie within the block size set.
    for (const LineCell& piece : m_lineCells)
        ++starts[static_cast<size_t>(piece.cell) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    std::vector<LineCell> sorted(m_lineCells.size());
    for (const LineCell& piece : m_lineCells)
        sorted[starts[static_cast<size_t>(piece.cell)]++] = piece;
    for (auto run = sorted.begin(); run != sorted.end();) {
        const int cell = run->cell;
        const auto end = std::find_if(run, sorted.end(), [&](const LineCell& piece) { return piece.cell != cell; });
        std::sort(run, end, [](const LineCell& a, const LineCell& b) { return a.featureId < b.featureId; });
        run = end;
    }
    // This changes the engine from a const method, so two threads must not write the cells of one
    // engine at once.
    m_lineCells = std::move(sorted);
}

bool FeatureRasterizer::WriteLineCells(BlockCells& cells) const {
    SortLineCells();
    const bool combined = m_lineAssignment == LineAssignment::MaximumCombinedLength;
    const bool priorities = m_records->PrioritiesInUse();
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < m_lineCells.size();) {
        const int cell = m_lineCells[i].cell;
        candidates.clear();
        bool first = true;
        while (i < m_lineCells.size() && m_lineCells[i].cell == cell) {
            // One feature's pieces in the cell, summed.
            const uint32_t featureId = m_lineCells[i].featureId;
            int64_t units = 0;
            for (; i < m_lineCells.size() && m_lineCells[i].cell == cell && m_lineCells[i].featureId == featureId; ++i)
                units = std::min(units + m_lineCells[i].units, c_maxUnits);
            const FeatureValueRecords::Record& record = m_records->Find(featureId);
            const Candidate c{record.value, record.priority, units, featureId};
            if (first) {
                first = false;
                // Short lines are kept for the combined rule, since they may still add up: two
                // features of one value with 2 units each make 4, which is enough.
                if (combined || units >= c_minimumLine)
                    candidates.push_back(c);
            } else if (!combined) {
                if (units < c_minimumLine)
                    continue;
                // Features come in ascending id and equal lengths do not replace the one held, so
                // the smaller id wins a tie without being asked for.
                if (candidates.empty())
                    candidates.push_back(c);
                else if (Better(c, candidates.front(), false))
                    candidates.front() = c;
            } else if (const auto same = std::ranges::find(candidates, c.value, &Candidate::value);
                       same != candidates.end()) {
                // The candidate keeps the id of its first feature but takes the highest priority
                // among those that share the value.
                same->units = std::min(same->units + c.units, c_maxUnits);
                same->priority = std::max(same->priority, c.priority);
            } else {
                candidates.push_back(c);
            }
        }
        const Candidate* winner = nullptr;
        if (!combined) {
            winner = candidates.empty() ? nullptr : &candidates.front();
        } else {
            // Equal sums leave the earlier candidate in place, the one whose first feature has the
            // smaller id.
            for (const Candidate& c : candidates) {
                if (c.units <= c_minimumLine)
                    continue;
                if (!winner || c.featureId == winner->featureId ||
                    (c.units >= 0 &&
                     (winner->units < 0 || (priorities && c.priority != winner->priority ? c.priority > winner->priority
                                                                                         : c.units > winner->units))))
                    winner = &c;
            }
        }
        // A NaN result leaves the cell as it was. A value the type cannot hold ends the writing at
        // once, with earlier cells already filled.
        if (winner)
            if (const double value = Stored(winner->value);
                !std::isnan(value) && !cells.Set(static_cast<size_t>(cell), value))
                return false;
    }
    return true;
}

}  // namespace kessaline
