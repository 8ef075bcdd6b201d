#include "engines/contour/barrier_lattice.h"

#include <algorithm>
#include <cmath>

#include "engines/contour/contour_levels.h"

namespace kessaline {
namespace {

constexpr double c_onBoundary = 1e-9;

WKSPoint SnapToBox(WKSPoint point, const WKSEnvelope& box) {
    for (double side : {box.xMin, box.xMax})
        if (std::abs(point.x - side) < c_onBoundary)
            point.x = side;
    for (double side : {box.yMin, box.yMax})
        if (std::abs(point.y - side) < c_onBoundary)
            point.y = side;
    return point;
}

bool OnBoundary(WKSPoint point, const WKSEnvelope& box) {
    return point.x == box.xMin || point.x == box.xMax || point.y == box.yMin || point.y == box.yMax;
}

// Solves a 3 x 3 system by elimination with partial pivoting; false when it is singular. `determinant` gets the
// product of the pivots.
bool Solve3(std::array<std::array<double, 3>, 3> m, std::array<double, 3> b, std::array<double, 3>& x,
            double& determinant) {
    determinant = 1;
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col]))
                pivot = row;
        if (m[pivot][col] == 0)
            return false;
        if (pivot != col) {
            std::swap(m[pivot], m[col]);
            std::swap(b[pivot], b[col]);
            determinant = -determinant;
        }
        determinant *= m[col][col];
        for (int row = col + 1; row < 3; ++row) {
            const double factor = m[row][col] / m[col][col];
            for (int k = col; k < 3; ++k)
                m[row][k] -= factor * m[col][k];
            b[row] -= factor * b[col];
        }
    }
    for (int row = 2; row >= 0; --row) {
        double sum = b[row];
        for (int k = row + 1; k < 3; ++k)
            sum -= m[row][k] * x[k];
        x[row] = sum / m[row][row];
    }
    return true;
}

bool Solve2(double a, double b, double c, double d, double e, double f, double& x, double& y) {
    const double det = a * d - b * c;
    if (det == 0)
        return false;
    x = (e * d - b * f) / det;
    y = (a * f - e * c) / det;
    return true;
}

/// The unweighted polynomial of degree up to 2 along a line; returns its degree.
int FitAlongLine(std::span<const double> s, std::span<const double> v, std::array<double, 3>& c) {
    c = {0, 0, 0};
    const size_t n = s.size();
    if (n == 1) {
        c[0] = v[0];
        return 0;
    }
    if (n == 2) {
        c[1] = (v[1] - v[0]) / (s[1] - s[0]);
        c[0] = v[0] - s[0] * c[1];
        return 1;
    }
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0, v0 = 0, v1 = 0, v2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double p = s[i], p2 = p * p;
        s1 += p;
        s2 += p2;
        s3 += p2 * p;
        s4 += p2 * p2;
        v0 += v[i];
        v1 += p * v[i];
        v2 += p2 * v[i];
    }
    const double count = static_cast<double>(n);
    double determinant = 0;
    if (Solve3({{{count, s1, s2}, {s1, s2, s3}, {s2, s3, s4}}}, {v0, v1, v2}, c, determinant))
        return 2;
    c = {0, 0, 0};
    if (Solve2(count, s1, s1, s2, v0, v1, c[0], c[1]))
        return 1;
    c[0] = v0 / count;
    return 0;
}

constexpr double c_weights[25] = {0.35355339059327373,
                                  0.4472135954999579,
                                  0.5,
                                  0.4472135954999579,
                                  0.35355339059327373,
                                  0.4472135954999579,
                                  0.7071067811865476,
                                  1,
                                  0.7071067811865476,
                                  0.4472135954999579,
                                  0.5,
                                  1,
                                  1,
                                  1,
                                  0.5,
                                  0.4472135954999579,
                                  0.7071067811865476,
                                  1,
                                  0.7071067811865476,
                                  0.4472135954999579,
                                  0.35355339059327373,
                                  0.4472135954999579,
                                  0.5,
                                  0.4472135954999579,
                                  0.35355339059327373};
constexpr WKSPoint c_fitCorners[4] = {{1, 2}, {1, 3}, {2, 3}, {2, 2}};

}  // namespace

bool ClipSegment(WKSPoint a, WKSPoint b, const WKSEnvelope& box, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.xMin, box.xMax - a.x, a.y - box.yMin, box.yMax - a.y};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 < t1;
}

BarrierLattice::BarrierLattice(std::vector<std::vector<WKSPoint>> paths, int64_t rows) : m_rows(rows) {
    for (auto& path : paths) {
        path.erase(std::unique(path.begin(), path.end()), path.end());
        for (size_t i = 1; i < path.size(); ++i) {
            m_segments.emplace_back(path[i - 1], path[i]);
            m_continues.push_back(i + 1 < path.size());
        }
    }
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < c_onBoundary; };
    // Each segment goes to the squares it passes, column strip by column strip; one on a lattice line also to the
    // squares on the line's other side.
    for (int segment = 0; segment < static_cast<int>(m_segments.size()); ++segment) {
        const auto [a, b] = m_segments[segment];
        const double xLow = std::min(a.x, b.x), xHigh = std::max(a.x, b.x);
        const int64_t col0 = static_cast<int64_t>(std::floor(xLow)) - (whole(xLow) ? 1 : 0),
                      col1 = static_cast<int64_t>(std::floor(xHigh));
        for (int64_t col = col0; col <= col1; ++col) {
            double t0 = 0, t1 = 1;
            if (!ClipSegment(a, b, {double(col), -c_largestDouble, double(col + 1), c_largestDouble}, t0, t1) &&
                col0 != col1)
                continue;
            const double y0 = a.y + t0 * (b.y - a.y), y1 = a.y + t1 * (b.y - a.y);
            const double yLow = std::min(y0, y1);
            const int64_t rowA = SquareRowOf(std::max(y0, y1)), rowB = SquareRowOf(yLow) + (whole(yLow) ? 1 : 0);
            for (int64_t row = rowA; row <= rowB; ++row)
                m_squares.emplace_back(SquareKey(row, col), segment);
        }
        // The lattice nodes on the segment: the centre of cell (row, column) lies at (column + 1, rows - row).
        if (std::abs(b.x - a.x) < c_onBoundary) {
            if (!whole(a.x))
                continue;
            for (double y = std::ceil(std::min(a.y, b.y) - c_onBoundary); y <= std::max(a.y, b.y) + c_onBoundary; ++y)
                m_blocked.emplace_back(rows - static_cast<int64_t>(y), static_cast<int64_t>(std::round(a.x)) - 1);
            continue;
        }
        for (double x = std::ceil(xLow - c_onBoundary); x <= xHigh + c_onBoundary; ++x) {
            const double y = a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
            if (whole(y))
                m_blocked.emplace_back(rows - static_cast<int64_t>(std::round(y)), static_cast<int64_t>(x) - 1);
        }
    }
    std::sort(m_squares.begin(), m_squares.end());
    m_squares.erase(std::unique(m_squares.begin(), m_squares.end()), m_squares.end());
    std::sort(m_blocked.begin(), m_blocked.end());
    m_blocked.erase(std::unique(m_blocked.begin(), m_blocked.end()), m_blocked.end());
}

std::vector<std::pair<int64_t, int64_t>> BarrierLattice::TouchedSquares() const {
    std::vector<std::pair<int64_t, int64_t>> squares;
    for (const auto& [key, segment] : m_squares) {
        const std::pair<int64_t, int64_t> square{(key >> 32) - 4, (key & 0xFFFFFFFF) - 4};
        if (squares.empty() || squares.back() != square)
            squares.push_back(square);
    }
    return squares;
}

bool BarrierLattice::Touches(int64_t row, int64_t col) const {
    const int64_t key = SquareKey(row, col);
    const auto at = std::lower_bound(m_squares.begin(), m_squares.end(), std::pair<int64_t, int>(key, -1));
    return at != m_squares.end() && at->first == key;
}

std::vector<BarrierLattice::Piece> BarrierLattice::PiecesIn(int64_t row, int64_t col) const {
    std::vector<Piece> pieces;
    const int64_t key = SquareKey(row, col);
    const WKSPoint lowerLeft{double(col), double(m_rows - row)};
    const WKSEnvelope box{lowerLeft.x, lowerLeft.y, lowerLeft.x + 1, lowerLeft.y + 1};
    int last = -2;
    for (auto at = std::lower_bound(m_squares.begin(), m_squares.end(), std::pair<int64_t, int>(key, -1));
         at != m_squares.end() && at->first == key; ++at) {
        const auto [a, b] = m_segments[at->second];
        double t0 = 0, t1 = 1;
        if (!ClipSegment(a, b, box, t0, t1))
            continue;
        const WKSPoint p = SnapToBox(t0 == 0 ? a : a + (b - a) * t0, box),
                       q = SnapToBox(t1 == 1 ? b : a + (b - a) * t1, box);
        if (last == at->second - 1 && m_continues[last] && !pieces.empty() && pieces.back().points.back() == p &&
            !OnBoundary(p, box)) {
            pieces.back().points.push_back(q);
        } else {
            pieces.push_back({{p, q}});
            pieces.back().fromPosition = OnBoundary(p, box) ? PerimeterPosition(p, lowerLeft) : -1;
        }
        pieces.back().toPosition = OnBoundary(q, box) ? PerimeterPosition(q, lowerLeft) : -1;
        last = at->second;
    }
    return pieces;
}

std::vector<std::pair<WKSPoint, WKSPoint>> BarrierLattice::SegmentsNear(int64_t row0, int64_t row1, int64_t col0,
                                                                        int64_t col1) const {
    std::vector<int> ids;
    for (int64_t row = row0; row <= row1; ++row) {
        for (auto at = std::lower_bound(m_squares.begin(), m_squares.end(),
                                        std::pair<int64_t, int>(SquareKey(row, col0), -1));
             at != m_squares.end() && at->first <= SquareKey(row, col1); ++at)
            ids.push_back(at->second);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::pair<WKSPoint, WKSPoint>> segments;
    for (int id : ids)
        segments.push_back(m_segments[id]);
    return segments;
}

double BarrierLattice::PerimeterPosition(WKSPoint point, WKSPoint lowerLeft) {
    const double dx = point.x - lowerLeft.x, dy = point.y - lowerLeft.y;
    if (dx == 0)
        return dy;
    if (dy == 1)
        return 1 + dx;
    if (dx == 1)
        return 3 - dy;
    return dx == 0 ? 0 : 4 - dx;
}

WKSPoint BarrierLattice::PointAt(double position, WKSPoint lowerLeft) {
    position = std::fmod(position, 4.0);
    const int side = static_cast<int>(position);
    const double t = position - side;
    switch (side) {
        case 0: return {lowerLeft.x, lowerLeft.y + t};
        case 1: return {lowerLeft.x + t, lowerLeft.y + 1};
        case 2: return {lowerLeft.x + 1, lowerLeft.y + 1 - t};
        default: return {lowerLeft.x + 1 - t, lowerLeft.y};
    }
}

std::vector<BarrierLattice::Stretches> BarrierLattice::Regions(std::span<const Piece> pieces) {
    std::vector<std::pair<double, double>> chords;
    std::vector<double> ends;
    for (const Piece& piece : pieces) {
        if (piece.Crosses() && std::abs(piece.fromPosition - piece.toPosition) > c_onBoundary) {
            chords.emplace_back(std::min(piece.fromPosition, piece.toPosition),
                                std::max(piece.fromPosition, piece.toPosition));
            ends.push_back(piece.fromPosition);
            ends.push_back(piece.toPosition);
        }
    }
    if (chords.empty())
        return {{{0.0, 4.0}}};
    std::sort(ends.begin(), ends.end());
    // A stretch lies on one side of each chord: inside the arc from its lower to its higher end, or outside it. Two
    // stretches on the same sides of every chord face each other with no piece between.
    std::vector<Stretches> regions;
    std::vector<std::vector<bool>> sides;
    for (size_t i = 0; i < ends.size(); ++i) {
        const double from = ends[i];
        const double to = i + 1 < ends.size() ? ends[i + 1] : ends[0] + 4;
        if (to - from <= c_onBoundary)
            continue;
        const double middle = std::fmod((from + to) / 2, 4.0);
        std::vector<bool> side;
        for (const auto& [low, high] : chords)
            side.push_back(low < middle && middle < high);
        const auto at = std::find(sides.begin(), sides.end(), side);
        if (at == sides.end()) {
            sides.push_back(std::move(side));
            regions.push_back({{from, to}});
        } else {
            regions[static_cast<size_t>(at - sides.begin())].emplace_back(from, to);
        }
    }
    return regions;
}

const std::vector<BarrierLattice::Stretches>& BarrierLattice::RegionCache::Of(const BarrierLattice& lattice,
                                                                              int64_t row, int64_t col) {
    const size_t slot = static_cast<size_t>(row & 7);
    if (m_rowOf[slot] != row) {
        m_rows[slot].clear();
        m_rowOf[slot] = row;
    }
    auto [at, added] = m_rows[slot].try_emplace(col);
    if (added)
        at->second =
            lattice.Touches(row, col) ? Regions(lattice.PiecesIn(row, col)) : std::vector<Stretches>{{{0.0, 4.0}}};
    return at->second;
}

uint32_t BarrierLattice::ReachSamples(RegionCache& cache, int64_t row, int64_t col, const Stretches& region) const {
    struct Entry {
        int cell;
        double from, to;
    };
    std::vector<Entry> queue;
    std::vector<std::pair<int, size_t>> visited;
    uint32_t reached = 0;
    // Window cell n = 4 q + s is the square of row `row` - 1 + q and column `col` - 1 + s; its corners are the
    // samples 5 (q + 1) + s, 5 q + s, 5 q + s + 1 and 5 (q + 1) + s + 1.
    const auto enter = [&](int n, const Stretches& stretches) {
        const int q = n / 4, s = n % 4;
        const int samples[4] = {5 * (q + 1) + s, 5 * q + s, 5 * q + s + 1, 5 * (q + 1) + s + 1};
        for (const auto& [from, to] : stretches) {
            for (int k = 0; k < 4; ++k)
                if (to - from >= 4 - 1e-8 || (from < k && k < to) || (from < k + 4 && k + 4 < to))
                    reached |= 1u << samples[k];
            for (int edge = 0; edge < 4; ++edge) {
                const int next = edge == 0   ? (s > 0 ? n - 1 : -1)
                                 : edge == 1 ? (q > 0 ? n - 4 : -1)
                                 : edge == 2 ? (s < 3 ? n + 1 : -1)
                                             : (q < 3 ? n + 4 : -1);
                if (next < 0)
                    continue;
                const double mirror = edge == 0 || edge == 2 ? 3 : 5;
                for (double shift : {0.0, 4.0}) {
                    const double low = std::max(from, edge + shift), high = std::min(to, edge + 1 + shift);
                    if (high - low > 1e-8)
                        queue.push_back({next, mirror - (high - shift), mirror - (low - shift)});
                }
            }
        }
    };
    const auto cellRegions = [&](int n) -> const std::vector<Stretches>& {
        return cache.Of(*this, row - 1 + n / 4, col - 1 + n % 4);
    };
    {
        const auto& own = cellRegions(5);
        const auto at = std::find(own.begin(), own.end(), region);
        visited.emplace_back(5, at == own.end() ? own.size() : static_cast<size_t>(at - own.begin()));
        enter(5, region);
    }
    while (!queue.empty()) {
        const Entry entry = queue.back();
        queue.pop_back();
        const auto& regions = cellRegions(entry.cell);
        for (size_t index = 0; index < regions.size(); ++index) {
            if (std::find(visited.begin(), visited.end(), std::pair(entry.cell, index)) != visited.end())
                continue;
            bool meets = false;
            for (const auto& [from, to] : regions[index])
                for (double shift : {0.0, 4.0})
                    meets = meets || std::min(to, entry.to + shift) - std::max(from, entry.from + shift) > 1e-8;
            if (!meets)
                continue;
            visited.emplace_back(entry.cell, index);
            enter(entry.cell, regions[index]);
        }
    }
    return reached;
}

int BarrierLattice::FitCornerValues(std::span<const double, 25> window, uint32_t usable, double noData,
                                    std::array<double, 4>& corners, unsigned cornerMask, int* count) {
    std::vector<WKSPoint> points;
    std::vector<double> values, weights;
    int rowMin = 5, rowMax = -1, colMin = 5, colMax = -1;
    double low = c_largestDouble, high = -c_largestDouble;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const int bit = 5 * r + c;
            const double value = window[bit];
            if (!(usable >> bit & 1) || value == noData || value >= c_missingValue)
                continue;
            points.push_back({double(c), double(4 - r)});
            values.push_back(value);
            weights.push_back(c_weights[bit]);
            low = std::min(low, value);
            high = std::max(high, value);
            rowMin = std::min(rowMin, r);
            rowMax = std::max(rowMax, r);
            colMin = std::min(colMin, c);
            colMax = std::max(colMax, c);
        }
    }
    const int n = static_cast<int>(points.size());
    if (count)
        *count = n;
    const auto put = [&](auto&& valueAt) {
        for (int k = 0; k < 4; ++k)
            if (cornerMask >> k & 1)
                corners[k] = valueAt(c_fitCorners[k]);
    };
    if (n < 2 || low == high) {
        const double value = n == 0 ? c_largestDouble : values[0];
        put([&](WKSPoint) { return value; });
        return 0;
    }

    const WKSPoint first = points.front(), last = points.back(), along = last - first;
    const double length2 = Dot(along, along);
    const auto parameterOf = [&](WKSPoint point) { return Dot(point - first, along) / length2; };
    bool onLine = n == 2 || rowMin == rowMax || colMin == colMax;
    if (!onLine && n <= std::max(rowMax - rowMin + 1, colMax - colMin + 1)) {
        onLine = true;
        for (int i = 1; i + 1 < n && onLine; ++i) {
            const WKSPoint foot = first + along * parameterOf(points[i]);
            onLine = std::sqrt(SquaredDistance(foot, points[i])) <= 2e-5;
        }
    }
    if (onLine) {
        if (n == 2) {
            put([&](WKSPoint corner) {
                const double s = parameterOf(corner);
                return (1 - s) * values[0] + s * values[1];
            });
            return 1;
        }
        std::vector<double> positions;
        for (WKSPoint point : points)
            positions.push_back(parameterOf(point));
        std::array<double, 3> c{};
        FitAlongLine(positions, values, c);
        put([&](WKSPoint corner) {
            const double s = parameterOf(corner);
            return c[0] + c[1] * s + c[2] * s * s;
        });
        return 1;
    }

    double sw = 0, swx = 0, swy = 0, swxx = 0, swxy = 0, swyy = 0, swz = 0, swxz = 0, swyz = 0;
    for (int i = 0; i < n; ++i) {
        const double w = weights[i], x = points[i].x, y = points[i].y, z = values[i];
        sw += w;
        swx += w * x;
        swy += w * y;
        swxx += w * x * x;
        swxy += w * x * y;
        swyy += w * y * y;
        swz += w * z;
        swxz += w * x * z;
        swyz += w * y * z;
    }
    std::array<double, 3> c{};
    double determinant = 0;
    if (!Solve3({{{sw, swx, swy}, {swx, swxx, swxy}, {swy, swxy, swyy}}}, {swz, swxz, swyz}, c, determinant) ||
        determinant <= 0.01) {
        c = {0, 0, 0};
        if (!Solve2(sw, swx, swx, swxx, swz, swxz, c[0], c[1]))
            c[0] = swz / sw;
    }
    put([&](WKSPoint corner) { return c[0] + c[1] * corner.x + c[2] * corner.y; });
    return 2;
}

}  // namespace kessaline
