/*
 * Works out how barrier lines cut up the squares of a lattice, and which samples a part of a
 * square can still reach. The constructor clips the paths into one array of points and records
 * part ends, crossings, runs along lattice lines and nodes. AdvanceToRow turns these, in rising
 * order of rows, into touches on the perimeters of the squares and numbers the regions between
 * them. RegionsOf and SegmentsIn read that state and need the row advanced to first. ReachSamples
 * spreads from region to region across shared sides, and FitCornerValues estimates corner values
 * from usable samples.
 */
#include "engines/contour/barrier_lattice.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "engines/contour/contour_levels.h"
#include "engines/contour/messages.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Points this close to a side of a square, as a barrier leaves it, are on the side.
constexpr double c_onBoundary = 1e-9;
/// Points this close to a lattice line lie on it.
constexpr double c_onLine = 1e-8;
constexpr WKSPoint c_separator{c_nan, c_nan};

// Later tests such as p.x == std::floor(p.x) compare exactly and depend on this rounding:
// 2.999999999 becomes 3, while 2.9999 stays as it is.
double SnapToLine(double v) {
    const double line = std::round(v);
    return std::abs(v - line) < c_onLine ? line : v;
}

// Brings a perimeter position back below 4, so that the corner where the round ends (4) and the
// one where it starts (0) have one key. A single subtraction is enough for positions below 8.
double Normalised(double t) {
    return t >= 4 ? t - 4 : t;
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
        // The pivot is the largest entry left in the column, so an exact zero means that the rest
        // of the column is zero. x has not been written at this point.
        if (m[pivot][col] == 0)
            return false;
        if (pivot != col) {
            std::swap(m[pivot], m[col]);
            std::swap(b[pivot], b[col]);
            // Exchanging two rows flips the sign of a determinant; flipping it here keeps the
            // product equal to that of the matrix passed in.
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
    // Back substitution: the last unknown stands alone in its row, and the rows above use the ones
    // already found.
    for (int row = 2; row >= 0; --row) {
        double sum = b[row];
        for (int k = row + 1; k < 3; ++k)
            sum -= m[row][k] * x[k];
        x[row] = sum / m[row][row];
    }
    return true;
}

// Solves a x + b y = e and c x + d y = f by Cramer's rule. With a zero determinant x and y keep
// their old values, so the coefficients that callers set to 0 beforehand stay 0.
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
    // Sums for the normal equations: s1 to s4 add up the powers of the positions, v0 to v2 the
    // values times the powers 0 to 2. A singular system, as with just two distinct positions,
    // falls back to a straight line and then to the mean. Coefficients that were not fitted stay
    // 0, so the caller can evaluate all three whatever the degree.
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

// One weight per window sample, row by row, for the plane fit of FitCornerValues. A weight is one
// over the distance from the middle of the window, with 1 for the middle itself: a corner of the
// window lies two steps off both ways, which gives 1 / sqrt(8) = 0.3536.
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
// In window coordinates, x to the right and y upwards, in the order of the perimeter positions 0
// to 3. These are the samples 11, 6, 7 and 12, the same that ReachSamples lists for its own cell
// 5.
constexpr WKSPoint c_fitCorners[4] = {{1, 2}, {1, 3}, {2, 3}, {2, 2}};

}  // namespace

// Narrows the parameter range of a-b against one side of the box after the other. From (-4, 0) to
// (4, 0) with xMin = -2, the left side gives t0 = -2 / -8 = 0.25. A segment parallel to a side is
// refused when it lies beyond that side, and the strict comparison at the end refuses one that
// meets the box in a single point.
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

BarrierLattice::BarrierLattice(std::vector<std::vector<WKSPoint>> paths, int64_t rows, int64_t columns)
    : m_n(static_cast<int32_t>(rows + 1)) {
    // The paths, clipped to the margin two squares round the lattice, go into one array of points, each part followed
    // by an empty point; every open part has a record for each of its ends.
    const WKSEnvelope margin{-2, -2, double(columns + 3), double(rows + 3)};
    int32_t part = 0;
    std::vector<WKSPoint> clipped;
    const auto flush = [&] {
        // Repeated points go first, so that stored neighbours differ and two points really make a
        // part. A closed part gets no end records. For an open one the last vertex sits at size -
        // 2, because the separator is already stored behind it.
        clipped.erase(std::unique(clipped.begin(), clipped.end()), clipped.end());
        if (clipped.size() >= 2) {
            const int64_t first = static_cast<int64_t>(m_points.size());
            m_points.insert(m_points.end(), clipped.begin(), clipped.end());
            m_points.push_back(c_separator);
            if (clipped.front() != clipped.back()) {
                m_partEnds.push_back({first, 0, 0, part, true});
                m_partEnds.push_back({static_cast<int64_t>(m_points.size()) - 2, 0, 0, part, false});
            }
            ++part;
        }
        clipped.clear();
    };
    for (std::vector<WKSPoint>& path : paths) {
        for (WKSPoint& point : path) {
            // An empty point parts the paths below; callers refuse the features that hold such a vertex.
            if (!std::isfinite(point.x) || !std::isfinite(point.y))
                throw Error("A barrier has a vertex that is not a finite position.", E_INVALIDARG);
            point = {SnapToLine(point.x), SnapToLine(point.y)};
        }
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const WKSPoint a = path[i], b = path[i + 1];
            double t0 = 0, t1 = 1;
            if (!ClipSegment(a, b, margin, t0, t1)) {
                flush();
                continue;
            }
            // An end that was not clipped is copied rather than computed, so that the comparison
            // with clipped.back() recognises the joint between two segments exactly. A difference
            // there means that the path was outside in between, and a new part begins.
            const WKSPoint from = t0 == 0 ? a : a + (b - a) * t0, to = t1 == 1 ? b : a + (b - a) * t1;
            if (clipped.empty() || clipped.back() != from) {
                flush();
                clipped.push_back(from);
            }
            clipped.push_back(to);
            if (t1 < 1)
                flush();
        }
        flush();
    }
    if (m_points.empty())
        return;

    for (PartEndRecord& end : m_partEnds) {
        const int dir = end.start ? 1 : -1;
        CellOfPoint(m_points[static_cast<size_t>(end.vertex)], &m_points[static_cast<size_t>(end.vertex + dir)],
                    end.row, end.col);
    }
    // The order of these steps matters. MarkEndGroups sorts by point to count the ends that meet;
    // the sort by square lets RegisterPartEnds take the ends of a square in one go, copies
    // included; WalkSegments then adds the crossings and edge runs, which are sorted below because
    // AdvanceToRow reads them front to back.
    MarkEndGroups();
    const auto bySquare = [&](const PartEndRecord& a, const PartEndRecord& b) {
        const WKSPoint p = m_points[static_cast<size_t>(a.vertex)], q = m_points[static_cast<size_t>(b.vertex)];
        return std::tie(a.row, a.col, p.x, p.y, a.degree) < std::tie(b.row, b.col, q.x, q.y, b.degree);
    };
    std::stable_sort(m_partEnds.begin(), m_partEnds.end(), bySquare);
    AddEndCopiesOnLatticeLines();
    RegisterPartEnds();
    WalkSegments();

    std::sort(m_edgeRuns.begin(), m_edgeRuns.end(), [](const EdgeRunRecord& a, const EdgeRunRecord& b) {
        return std::tie(a.row, a.col, a.from) < std::tie(b.row, b.col, b.from);
    });
    m_crossings.Sort();
    // A node reported twice keeps the free-end flag only when every report carries it.
    std::stable_sort(m_nodes.begin(), m_nodes.end(), [](const NodeRecord& a, const NodeRecord& b) {
        return std::tie(a.row, a.col) < std::tie(b.row, b.col);
    });
    std::vector<NodeRecord> kept;
    for (const NodeRecord& node : m_nodes) {
        if (!kept.empty() && kept.back().row == node.row && kept.back().col == node.col)
            kept.back().freeEnd = kept.back().freeEnd && node.freeEnd;
        else
            kept.push_back(node);
    }
    m_nodes = std::move(kept);
    // Blocked samples count one less than nodes in both directions: node (3, 5) blocks (2, 4).
    for (const NodeRecord& node : m_nodes)
        m_blocked.emplace_back(node.row - 1, node.col - 1);

    for (const PartEndRecord& end : m_partEnds)
        m_touched.emplace_back(end.row, end.col);
    // Meets uses a binary search on this list, so it has to be sorted once everything has been
    // added.
    std::sort(m_touched.begin(), m_touched.end());
    m_touched.erase(std::unique(m_touched.begin(), m_touched.end()), m_touched.end());
}

// Indexes outside the array count as separators too, so callers can ask about i - 1 or i + 2
// without a range check of their own.
bool BarrierLattice::IsSeparator(int64_t index) const {
    return index < 0 || index >= static_cast<int64_t>(m_points.size()) ||
           std::isnan(m_points[static_cast<size_t>(index)].x);
}

// A point on a lattice line belongs to the square below it or to its right, unless `next` leads
// upwards or to the left. With m_n = 10, the point (2, 3) alone lies in row 7, column 2; with
// (1.5, 3.5) as next it lies in row 6, column 1.
void BarrierLattice::CellOfPoint(WKSPoint p, const WKSPoint* next, int32_t& row, int32_t& col) const {
    double top = std::ceil(p.y - c_onLine), left = std::floor(p.x + c_onLine);
    if (next) {
        if (std::abs(top - p.y) < c_onLine && std::ceil(next->y - c_onLine) > top)
            top += 1;
        if (std::abs(left - p.x) < c_onLine && left > std::floor(next->x + c_onLine))
            left -= 1;
    }
    col = static_cast<int32_t>(left);
    row = m_n - static_cast<int32_t>(top);
}

// Codes run clockwise: 0, 2, 4, 6 are the left, top, right and bottom sides, and 1, 3, 5, 7 the
// corners from the top left, so code & 1 tests for a corner. 8 stands for inside and outside
// alike. The comparisons are exact, so points have to be put precisely on a side beforehand, as
// SnapToLine and ExitPoint do.
int BarrierLattice::BoundaryLocation(WKSPoint point, const WKSEnvelope& square) {
    if (!square.Contains(point))
        return 8;
    const bool left = point.x == square.xMin, right = point.x == square.xMax;
    const bool bottom = point.y == square.yMin, top = point.y == square.yMax;
    if (top)
        return left ? 1 : right ? 3 : 2;
    if (bottom)
        return right ? 5 : left ? 7 : 6;
    return left ? 0 : right ? 4 : 8;
}

// Moves row, col and square across the side or corner on which q lies, and returns q's position on
// the old perimeter; `entry` gets the one on the new. Top and bottom mirror as 5 - t, left and
// right as 3 - t, and a corner becomes the opposite one: 1.25 on the top enters at 3.75 on the
// bottom, and corner 2 enters at corner 0. When q is on no side, nothing moves and c_noPosition is
// returned.
double BarrierLattice::StepToNextSquare(WKSPoint q, int32_t& row, int32_t& col, int32_t n, double* entry,
                                        WKSEnvelope& square) {
    if (entry)
        *entry = c_noPosition;
    const int code = BoundaryLocation(q, square);
    if (code >= 8)
        return c_noPosition;
    const double t = BoundaryDistance(q, square);
    static constexpr int c_dCol[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, c_dRow[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    col += c_dCol[code];
    row += c_dRow[code];
    square = {double(col), double(n - row - 1), double(col + 1), double(n - row)};
    if (entry)
        *entry = code & 1 ? std::fmod(t + 2, 4.0) : code == 2 || code == 6 ? 5 - t : 3 - t;
    return t;
}

// Takes the same step from the position alone. Whole numbers are corners and lead to the diagonal
// neighbour, with & 3 reading 4 as 0. Others cross one side: 2.25 goes one column to the right and
// becomes 0.75.
void BarrierLattice::StepAcrossPosition(int32_t& row, int32_t& col, double& t) {
    if (t == std::floor(t)) {
        switch (static_cast<int>(t) & 3) {
            case 0: ++row, --col, t = 2; break;
            case 1: --row, --col, t = 3; break;
            case 2: --row, ++col, t = 0; break;
            default: ++row, ++col, t = 1; break;
        }
        return;
    }
    switch (static_cast<int>(std::floor(t))) {
        case 0: --col, t = 3 - t; break;
        case 1: --row, t = 5 - t; break;
        case 2: ++col, t = 3 - t; break;
        default: ++row, t = 5 - t; break;
    }
}

// Tells whether the part sets out from this end along a vertical lattice line (1), a horizontal
// one (2) or neither (0). A run on a line borders two squares, which is why such an end gets a
// copy.
int BarrierLattice::ClassifyEndRun(const PartEndRecord& end) const {
    const WKSPoint p = m_points[static_cast<size_t>(end.vertex)];
    const WKSPoint q = m_points[static_cast<size_t>(end.vertex + (end.start ? 1 : -1))];
    const bool onVertical = std::floor(p.x) == p.x, onHorizontal = std::ceil(p.y) == p.y;
    const double dx = q.x - p.x, dy = q.y - p.y;
    if (onVertical && dx == 0 && dy != 0)
        return 1;
    if (onHorizontal && dy == 0 && dx != 0)
        return 2;
    return 0;
}

WKSPoint BarrierLattice::ExitPoint(WKSPoint a, WKSPoint b, const WKSEnvelope& square, double& along) const {
    // The sides ahead in the segment's direction; the nearer one is where it leaves.
    const double dx = b.x - a.x, dy = b.y - a.y;
    double tx = c_infinity, ty = c_infinity, sx = 0, sy = 0;
    if (dx != 0) {
        sx = dx > 0 ? square.xMax : square.xMin;
        tx = (sx - a.x) / dx;
    }
    if (dy != 0) {
        sy = dy > 0 ? square.yMax : square.yMin;
        ty = (sy - a.y) / dy;
    }
    // At 1 or more the segment ends before it reaches a side, and b is returned unchanged, so that
    // a caller can test exit == q exactly. From (0.5, 0.5) to (2.5, 1.5) in the unit square, tx is
    // 0.25 and ty is 0.5, so the exit is (1, 0.75).
    const double t = std::min(tx, ty);
    if (t >= 1) {
        along = 1;
        return b;
    }
    along = std::max(along, t);
    // Rounding can leave the point a hair beside a corner. It is moved onto the corner, because
    // BoundaryLocation compares exactly and would name a side instead.
    const auto onSide = [](double v, double low, double high) {
        v = std::clamp(v, low, high);
        return v - low < c_onBoundary ? low : high - v < c_onBoundary ? high : v;
    };
    if (tx == ty)
        return {sx, sy};
    if (tx < ty)
        return {sx, onSide(a.y + tx * dy, square.yMin, square.yMax)};
    return {onSide(a.x + ty * dx, square.xMin, square.xMax), sy};
}

// Follows the part from one of its ends while the vertices stay in that end's square, and returns
// the last such vertex. `exit` is the first vertex after the end that lies on the perimeter or,
// failing that, the point where the leaving segment cuts it. If a separator follows the returned
// vertex, the part never leaves the square, which is how RegisterPartEnds recognises that case.
int64_t BarrierLattice::FindSquareExit(int64_t end, int dir, WKSPoint& exit, bool& hasExit) const {
    hasExit = false;
    int64_t cur = end + dir;
    int32_t row = 0, col = 0;
    CellOfPoint(m_points[static_cast<size_t>(end)], &m_points[static_cast<size_t>(cur)], row, col);
    const WKSEnvelope square = SquareEnvelope(row, col);
    while (square.Contains(m_points[static_cast<size_t>(cur)])) {
        if (!hasExit && BoundaryLocation(m_points[static_cast<size_t>(cur)], square) < 8) {
            exit = m_points[static_cast<size_t>(cur)];
            hasExit = true;
        }
        if (IsSeparator(cur + dir))
            return cur;
        cur += dir;
    }
    const int64_t prev = cur - dir;
    if (!hasExit) {
        double along = 0;
        exit = ExitPoint(m_points[static_cast<size_t>(prev)], m_points[static_cast<size_t>(cur)], square, along);
        hasExit = true;
    }
    return prev;
}

void BarrierLattice::MarkEndGroups() {
    std::stable_sort(m_partEnds.begin(), m_partEnds.end(), [&](const PartEndRecord& a, const PartEndRecord& b) {
        const WKSPoint p = m_points[static_cast<size_t>(a.vertex)], q = m_points[static_cast<size_t>(b.vertex)];
        return std::tie(p.x, p.y) < std::tie(q.x, q.y);
    });
    int32_t group = 100;
    for (size_t i = 0; i < m_partEnds.size();) {
        const WKSPoint p = m_points[static_cast<size_t>(m_partEnds[i].vertex)];
        size_t j = i;
        while (j < m_partEnds.size() && m_points[static_cast<size_t>(m_partEnds[j].vertex)] == p)
            ++j;
        for (size_t k = i; k < j; ++k) {
            // The degree is the number of ends at the point, so 1 marks a free end. It is held at
            // 127 to fit int8_t.
            m_partEnds[k].degree = static_cast<int8_t>(std::min<size_t>(j - i, 127));
            m_partEnds[k].group = group;
        }
        // Numbers start at 100 while AddPassage counts from 1, which keeps the two kinds apart for
        // up to 99 passages in a square. The ends are sorted by point here and not by square, so
        // two points of one square may still get the same number; RegisterPartEnds then gives one
        // of them a new one.
        group =
            j < m_partEnds.size() && m_partEnds[j].row == m_partEnds[i].row && m_partEnds[j].col == m_partEnds[i].col
                ? group + 1
                : 100;
        i = j;
    }
}

void BarrierLattice::AddEndCopiesOnLatticeLines() {
    // Fixed before the loop appends to the list, so that a copy is not copied again.
    const size_t count = m_partEnds.size();
    for (size_t i = 0; i < count; ++i) {
        const int run = ClassifyEndRun(m_partEnds[i]);
        if (run == 0)
            continue;
        // The mark is set before copying and so reaches both records. It tells RegisterPartEnds to
        // add no touch for an end on the perimeter, since the edge runs of WalkSegments supply the
        // touches on both sides of the line. The copy goes one column to the left or one row up,
        // as CellOfPoint prefers the square to the right of a line or below it.
        m_partEnds[i].copy = true;
        PartEndRecord copy = m_partEnds[i];
        (run == 1 ? copy.col : copy.row) -= 1;
        m_partEnds.push_back(copy);
    }
    if (m_partEnds.size() == count)
        return;
    std::stable_sort(m_partEnds.begin(), m_partEnds.end(), [&](const PartEndRecord& a, const PartEndRecord& b) {
        const WKSPoint p = m_points[static_cast<size_t>(a.vertex)], q = m_points[static_cast<size_t>(b.vertex)];
        return std::tie(a.row, a.col, p.x, p.y, a.degree) < std::tie(b.row, b.col, q.x, q.y, b.degree);
    });
}

void BarrierLattice::MergeGroups(int32_t row, int32_t col, int32_t from, int32_t to) {
    if (from == to)
        return;
    // Position -1 sorts before the touches of the square, so the search lands on the first of
    // them. The group is changed inside the set and therefore must take no part in its order.
    for (auto at = m_touches.lower_bound({row, col, -1.0, 0, 0});
         at != m_touches.end() && at->row == row && at->col == col; ++at)
        if (at->group == from)
            at->group = to;
}

int32_t BarrierLattice::AddTouch(const TouchEntry& touch) {
    const auto [at, added] = m_touches.insert(touch);
    if (added)
        return touch.group;
    // The later kind replaces the earlier one. An existing group that is not negative wins, and
    // the new number is renamed to it throughout the square, so the caller has to carry on with
    // the number returned.
    at->kind = touch.kind;
    // Barriers that meet the perimeter at one point are linked there.
    if (at->group < 0)
        at->group = touch.group;
    else
        MergeGroups(touch.row, touch.col, touch.group, at->group);
    return at->group;
}

void BarrierLattice::RegisterPartEnds() {
    // The distinct end points of one square, each with its group: ends at one point are linked there, the two ends
    // of a part that stays in the square through it.
    std::vector<std::pair<WKSPoint, int32_t>> points;
    int32_t row = INT32_MIN, col = INT32_MIN;
    const auto groupOf = [&](WKSPoint p) -> const int32_t* {
        for (const auto& [q, group] : points)
            if (q == p)
                return &group;
        return nullptr;
    };
    // Relies on the ends being sorted by square: `points` describes one square at a time and is
    // emptied when the square changes.
    for (PartEndRecord& end : m_partEnds) {
        if (end.row != row || end.col != col) {
            points.clear();
            row = end.row;
            col = end.col;
        }
        const WKSPoint p = m_points[static_cast<size_t>(end.vertex)];
        if (const int32_t* group = groupOf(p)) {
            end.group = *group;
        } else {
            // Distinct points of one square keep distinct groups.
            int32_t highest = 99;
            bool taken = false;
            for (const auto& [q, group] : points) {
                highest = std::max(highest, group);
                taken = taken || group == end.group;
            }
            if (taken || end.group < 0)
                end.group = highest + 1;
            points.emplace_back(p, end.group);
        }
        const bool free = end.degree == 1;
        const int32_t kind = free ? 2 : 1;
        const int dir = end.start ? 1 : -1;
        const WKSEnvelope square = SquareEnvelope(end.row, end.col);
        const int code = BoundaryLocation(p, square);
        WKSPoint exit;
        bool hasExit = false;
        const int64_t last = FindSquareExit(end.vertex, dir, exit, hasExit);
        // Both ends of this part lie in the square, so they are one barrier. When the other end's
        // point is known, its group is taken over and the old number renamed; otherwise the point
        // is entered now, and the other end finds it when its own record comes up.
        if (IsSeparator(last + dir)) {
            const WKSPoint other = m_points[static_cast<size_t>(last)];
            if (const int32_t* group = groupOf(other)) {
                const int32_t was = end.group;
                end.group = *group;
                for (auto& entry : points)
                    if (entry.second == was)
                        entry.second = end.group;
                MergeGroups(end.row, end.col, was, end.group);
            } else {
                points.emplace_back(other, end.group);
            }
        }
        int32_t linked = end.group;
        if (code < 8) {
            const double t = BoundaryDistance(p, square);
            if (code & 1)
                AddNode(m_n - static_cast<int32_t>(std::ceil(p.y - c_onLine)),
                        static_cast<int32_t>(std::floor(p.x + c_onLine)), free);
            if (!end.copy)
                linked = AddTouch({end.row, end.col, t, end.group, kind});
        } else if (hasExit) {
            const int exitCode = BoundaryLocation(exit, square);
            if (free && exitCode < 8 && (exitCode & 1))
                AddNode(m_n - static_cast<int32_t>(std::ceil(exit.y - c_onLine)),
                        static_cast<int32_t>(std::floor(exit.x + c_onLine)), true);
            // An end inside the square touches the perimeter where its part leaves, so the barrier
            // is tied to that position.
            linked = AddTouch({end.row, end.col, BoundaryDistance(exit, square), end.group, kind});
        }
        // AddTouch has joined this barrier to an earlier one. The known points are renamed as
        // well, so that later ends at them get the joined number.
        if (linked != end.group) {
            for (auto& entry : points)
                if (entry.second == end.group)
                    entry.second = linked;
            end.group = linked;
        }
    }
}

void BarrierLattice::AddCrossing(const CrossingRecord& crossing) {
    m_crossings.Add(crossing);
    // Noting the square here makes Meets true for it; for other squares RegionCache takes the
    // perimeter as undivided.
    m_touched.emplace_back(crossing.row, crossing.col);
}

void BarrierLattice::AddEdgeRun(int32_t row, int32_t col, double from, double to) {
    m_edgeRuns.push_back({row, col, from, to});
    m_touched.emplace_back(row, col);
}

void BarrierLattice::WalkSegments() {
    static constexpr CrossingRecord c_none{c_noPosition, c_noPosition, -3, -3, -1};
    static constexpr int c_cornerRow[4] = {0, 0, 1, 1}, c_cornerCol[4] = {0, 1, 1, 0};
    // The crossing being followed: where the barrier entered a square, and the first vertex of the
    // segment that brought it in. A row of -3 means none. It is carried from segment to segment,
    // because a barrier can bend several times inside a square before it leaves.
    CrossingRecord pending = c_none;
    bool newPart = true;
    int64_t partStart = 0;
    const auto cornerNode = [&](int code, int32_t row, int32_t col) {
        // The corner codes 1, 3, 5 and 7 become 0 to 3, clockwise from the top left node, which
        // has the row and column of the square itself.
        const int s = (code >> 1) & 3;
        AddNode(row + c_cornerRow[s], col + c_cornerCol[s], false);
    };
    const int64_t count = static_cast<int64_t>(m_points.size());
    for (int64_t i = 0; i + 1 < count; ++i) {
        if (IsSeparator(i))
            continue;
        if (IsSeparator(i + 1)) {
            newPart = true;
            continue;
        }
        // Kept so that the last vertex can be recognised as the one that closes a ring.
        if (newPart && (i == 0 || IsSeparator(i - 1)))
            partStart = i;
        const WKSPoint p = m_points[static_cast<size_t>(i)], q = m_points[static_cast<size_t>(i + 1)];
        int32_t prow = 0, pcol = 0, qrow = 0, qcol = 0;
        CellOfPoint(p, &q, prow, pcol);
        CellOfPoint(q, &p, qrow, qcol);
        WKSEnvelope square = SquareEnvelope(prow, pcol);
        const int codeP = BoundaryLocation(p, square), codeQ = BoundaryLocation(q, square);

        if (q.y == p.y && p.y == std::floor(p.y)) {
            // Along a horizontal lattice line: the top side of the squares below it, the bottom side of those above.
            const bool rightwards = q.x > p.x;
            const int32_t colLeft = rightwards ? pcol : qcol, colRight = rightwards ? qcol : pcol;
            const double xLow = std::min(p.x, q.x), xHigh = std::max(p.x, q.x);
            // From x = 2.25 to 3.5, column 2 gets 1.25 to 2 and column 3 gets 1 to 1.5 on their
            // top sides. Positions on a bottom side run the other way, so the squares above get
            // the mirrored runs with the ends exchanged: 3 to 3.75 and 3.5 to 4.
            for (int32_t c = colLeft; c <= colRight; ++c) {
                const double t1 = c == colLeft ? std::clamp(xLow - c + 1, 1.0, 2.0) : 1;
                const double t2 = c < colRight ? 2 : std::clamp(xHigh - c + 1, 1.0, 2.0);
                if (c == colLeft && t1 == 1)
                    AddNode(prow, c, false);
                if (t2 == 2)
                    AddNode(prow, c + 1, false);
                AddEdgeRun(prow, c, t1, t2);
                AddEdgeRun(prow - 1, c, 5 - t2, 5 - t1);
            }
            newPart = false;
            continue;
        }
        if (q.x == p.x && p.x == std::floor(p.x)) {
            // Along a vertical lattice line: the left side of the squares to its right, the right side of those to
            // its left.
            const bool upwards = q.y > p.y;
            const int32_t rowLow = upwards ? prow : qrow, rowHigh = upwards ? qrow : prow;
            const double yLow = std::min(p.y, q.y), yHigh = std::max(p.y, q.y);
            // Rows count downwards, so the lower end of the segment has the larger row. A height h
            // above the bottom of the square is position h on its left side and 3 - h on the right
            // side of the neighbour.
            for (int32_t r = rowLow; r >= rowHigh; --r) {
                const double bottom = double(m_n - r - 1);
                const double t1 = r == rowLow ? std::clamp(yLow - bottom, 0.0, 1.0) : 0;
                const double t2 = r > rowHigh ? 1 : std::clamp(yHigh - bottom, 0.0, 1.0);
                if (r == rowLow && t1 == 0)
                    AddNode(rowLow + 1, pcol, false);
                if (t2 == 1)
                    AddNode(r, pcol, false);
                AddEdgeRun(r, pcol, t1, t2);
                AddEdgeRun(r, pcol - 1, 3 - t2, 3 - t1);
            }
            newPart = false;
            continue;
        }

        // A vertex on a node: also the last one of a ring, which no end record reports.
        const bool lastVertex = IsSeparator(i + 2);
        if (codeQ < 8 && (codeQ & 1) && (!lastVertex || q == m_points[static_cast<size_t>(partStart)]))
            cornerNode(codeQ, prow, pcol);
        // A vertex on the perimeter opens a new crossing; its tOut stays empty until the barrier
        // meets the perimeter again.
        if (codeP < 8)
            pending = {BoundaryDistance(p, square), c_noPosition, prow, pcol, i};
        if (newPart) {
            newPart = false;
            // A part that begins inside a square has not come in over a side, so there is no
            // crossing to follow. Its end record stands for that piece.
            if (codeP >= 8)
                pending = c_none;
        }
        // The segment stays within one square. If q lies on the perimeter the crossing is
        // complete; if not, `pending` lives on for the next segment.
        if (qrow == prow && qcol == pcol) {
            if (codeQ < 8 && pending.row != -3) {
                pending.tOut = BoundaryDistance(q, square);
                AddCrossing(pending);
                pending = c_none;
            }
            continue;
        }
        // The squares that the segment passes, one after the other; through a node it steps diagonally.
        int32_t row = prow, col = pcol;
        double along = 0, entry = c_noPosition;
        WKSPoint exit = ExitPoint(p, q, square, along);
        int code = BoundaryLocation(exit, square);
        if (code < 8 && (code & 1))
            cornerNode(code, row, col);
        double t = StepToNextSquare(exit, row, col, m_n, &entry, square);
        if (t == c_noPosition)
            continue;
        // Without a tIn the piece began inside the square, and no crossing is recorded for it.
        if (pending.tIn != c_noPosition) {
            pending.tOut = t;
            AddCrossing(pending);
        }
        pending = {entry, c_noPosition, row, col, i};
        // A segment passes roughly one square per unit of |dx| + |dy|, so the limit leaves ample
        // room and still ends the loop should rounding keep the walk from arriving at q.
        const int64_t limit = 4 * static_cast<int64_t>(std::abs(q.x - p.x) + std::abs(q.y - p.y)) + 8;
        for (int64_t step = 0; step < limit; ++step) {
            // The exit is computed from p each time and not from the previous exit, so rounding
            // errors do not add up from square to square.
            exit = ExitPoint(p, q, square, along);
            code = BoundaryLocation(exit, square);
            const int32_t r = row, c = col;
            t = StepToNextSquare(exit, row, col, m_n, &entry, square);
            if (t == c_noPosition)
                break;
            if (code & 1)
                cornerNode(code, r, c);
            pending.tOut = t;
            AddCrossing(pending);
            // The segment ends on a side or a corner, so the crossing is closed and the next
            // segment opens its own. When q lies inside the square, the loop has already stopped
            // above and `pending` stays open.
            if (exit == q) {
                pending = c_none;
                break;
            }
            pending = {entry, c_noPosition, row, col, i};
        }
    }
}

// Positions run clockwise from the lower left corner: up the left side from 0 to 1, along the top
// to 2, down the right side to 3 and back along the bottom towards 4. In a unit square at the
// origin, (0.25, 1) gives 1.25 and (1, 0.25) gives 2.75. The order of the tests gives the corners
// the whole numbers 0 to 3.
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

// The inverse of PerimeterPosition. The remainder admits positions beyond 4, as in a stretch that
// runs on past the lower left corner: 4.5 is the middle of the left side.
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

void BarrierLattice::AddPassage(int32_t row, int32_t col, double tIn, double tOut) {
    // The numbering restarts when the square changes, so the passages of a square have to arrive
    // one after the other, as AdvanceToRow arranges.
    if (row != m_counterRow || col != m_counterCol) {
        m_counterRow = row;
        m_counterCol = col;
        m_counter = 0;
    }
    int32_t group = ++m_counter;
    // A passage that begins where a touch already is takes that touch's group; one that ends at another links the
    // two groups, for the barriers meet there.
    const auto [entry, added] = m_touches.insert({row, col, Normalised(tIn), group, 1});
    if (!added) {
        entry->kind = 1;
        if (entry->group >= 0)
            group = entry->group;
        else
            entry->group = group;
    }
    const auto [exit, addedExit] = m_touches.insert({row, col, Normalised(tOut), group, 1});
    if (!addedExit) {
        exit->kind = 1;
        if (exit->group < 0)
            exit->group = group;
        else
            MergeGroups(row, col, exit->group, group);
    }
}

// Appends the ends up to and including the given square. Called before a crossing is appended, it
// keeps m_rowList sorted by square, which the search in SegmentsIn needs.
void BarrierLattice::MovePartEndsUpTo(int32_t row, int32_t col) {
    // Every end goes to the row list, free ends too: a contour must stop at the piece between a free end and the
    // side where the part leaves the square.
    for (; m_partEndCursor < m_partEnds.size(); ++m_partEndCursor) {
        const PartEndRecord& end = m_partEnds[m_partEndCursor];
        if (std::tie(end.row, end.col) > std::tie(row, col))
            break;
        m_rowList.push_back({end.vertex, end.row, end.col, end.start});
    }
}

void BarrierLattice::AdvanceToRow(int32_t row) {
    if (Empty())
        return;
    static constexpr CrossingRecord c_last{c_noPosition, c_noPosition, INT32_MAX, INT32_MAX, -1};
    // A row of -3 means that no crossing has been read yet. c_last sorts behind the real squares
    // and so ends the loop below once the crossings are used up.
    if (m_current.row == -3 && !m_crossings.Next(m_current))
        m_current = c_last;
    // Makes the rows from row - 1 to row + 3 ready; ReachSamples looks at row - 1 to row + 2.
    // Earlier touches are erased and the sources are read through cursors, so the rows asked for
    // must not go backwards.
    const int32_t lo = row - 1, hi = row + 3;
    while (!m_touches.empty() && m_touches.begin()->row < lo)
        m_touches.erase(m_touches.begin());
    // Edge runs of a square count as passages along its side, numbered with its crossings.
    const auto addEdgeRunsUpTo = [&](int32_t r, int32_t c) {
        for (; m_edgeRunCursor < m_edgeRuns.size(); ++m_edgeRunCursor) {
            const EdgeRunRecord& run = m_edgeRuns[m_edgeRunCursor];
            if (std::tie(run.row, run.col) > std::tie(r, c))
                break;
            AddPassage(run.row, run.col, run.from, run.to);
        }
    };
    while (m_current.row <= hi) {
        // Stopping at the column before leaves out the runs of the crossing's own square. They
        // follow when all crossings of that square are through, so its passages are numbered
        // without a break.
        addEdgeRunsUpTo(m_current.row, m_current.col - 1);
        if (m_current.tOut != c_noPosition)
            AddPassage(m_current.row, m_current.col, m_current.tIn, m_current.tOut);
        MovePartEndsUpTo(m_current.row, m_current.col);
        m_rowList.push_back({m_current.entryVertex, m_current.row, m_current.col, true});
        if (!m_crossings.Next(m_current))
            m_current = c_last;
    }
    addEdgeRunsUpTo(hi, INT32_MAX);
    MovePartEndsUpTo(hi, INT32_MAX);

    // Numbering overwrites the link groups with region labels, so a row is numbered once, after
    // all its touches are in. A first call for row 5 numbers rows 4 to 8, and the next call, for
    // row 6, adds just row 9.
    for (int32_t r = m_labelledUpTo == INT32_MIN ? lo : m_labelledUpTo + 1; r <= hi; ++r) {
        int32_t failed = 0;
        if (!NumberRowTouches(r, failed))
            throw Error(msg::TooManyBarrierTouches(r, failed), E_FAIL);
    }
    m_labelledUpTo = std::max(m_labelledUpTo, hi);
    while (!m_rowList.empty() && m_rowList.front().row < row)
        m_rowList.pop_front();
}

bool BarrierLattice::NumberRowTouches(int32_t row, int32_t& failedColumn) {
    auto at = m_touches.lower_bound({row, INT32_MIN, -1.0, 0, 0});
    std::vector<const TouchEntry*> entries;
    std::vector<int32_t> groups, labels;
    while (at != m_touches.end() && at->row == row) {
        const int32_t col = at->col;
        entries.clear();
        bool bounded = false;
        for (; at != m_touches.end() && at->row == row && at->col == col; ++at) {
            entries.push_back(&*at);
            // A square with ten touches or more makes the whole row fail, and its column goes back
            // for the error of AdvanceToRow.
            if (entries.size() >= 10) {
                failedColumn = col;
                return false;
            }
            bounded = bounded || at->kind == 3 || at->kind == 4;
        }
        const int n = static_cast<int>(entries.size());
        // One place more than there are touches, because LabelTouches repeats the first group at
        // the end.
        groups.resize(static_cast<size_t>(n) + 1);
        labels.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            groups[static_cast<size_t>(i)] = entries[static_cast<size_t>(i)]->group;
        if (bounded) {
            for (int i = 0; i < n; ++i) {
                if (entries[static_cast<size_t>(i)]->kind != 4)
                    continue;
                // A touch of kind 4 is linked with the one before it, and the first touch with the
                // last. A group of 0 takes the other's number; otherwise the smaller number is
                // renamed to the larger in the whole square.
                int32_t& gi = groups[static_cast<size_t>(i)];
                int32_t& gj = groups[static_cast<size_t>(i == 0 ? n - 1 : i - 1)];
                const int32_t a = std::min(gi, gj), b = std::max(gi, gj);
                if (a >= b)
                    continue;
                if (a == 0) {
                    gi = gj = b;
                } else {
                    for (int32_t& g : groups)
                        if (g == a)
                            g = b;
                }
            }
        }
        LabelTouches(n, groups, labels);
        for (int i = 0; i < n; ++i)
            entries[static_cast<size_t>(i)]->group = labels[static_cast<size_t>(i)];
    }
    return true;
}

void BarrierLattice::LabelTouches(int n, std::span<int32_t> groups, std::span<int32_t> labels) {
    // The stretch k runs from touch k to touch k + 1. For each group of touches linked inside the square, it lies in
    // one of the gaps between that group's touches; stretches in the same gap of every group face each other. The
    // label of stretch k goes to touch k + 1: 0 for a stretch alone, else a number shared with the others of its
    // region, counted from 1 in the order of the stretches.
    if (n <= 0)
        return;
    groups[static_cast<size_t>(n)] = groups[0];
    std::vector<int32_t> distinct;
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] > 0)
            distinct.push_back(groups[static_cast<size_t>(i)]);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<int> total(distinct.size()), seen(distinct.size());
    const auto indexOf = [&](int32_t group) {
        return static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), group) - distinct.begin());
    };
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] > 0)
            ++total[indexOf(groups[static_cast<size_t>(i)])];
    // For the groups 1, 2, 2, 1 the gaps of the four stretches are (1, 0), (1, 1), (1, 0) and (0,
    // 0). Stretches 0 and 2 agree: they border the region between the two barriers and share
    // number 1, while the others stay 0. A group with a single touch gives 0 throughout and so
    // divides nothing.
    std::vector<std::vector<int>> gaps(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        if (groups[static_cast<size_t>(k)] > 0)
            ++seen[indexOf(groups[static_cast<size_t>(k)])];
        for (size_t g = 0; g < distinct.size(); ++g)
            gaps[static_cast<size_t>(k)].push_back(seen[g] % total[g]);
    }
    std::vector<int32_t> number(static_cast<size_t>(n), 0);
    int32_t next = 0;
    for (int k = 0; k < n; ++k) {
        if (number[static_cast<size_t>(k)] != 0)
            continue;
        bool shared = false;
        for (int m = k + 1; m < n; ++m) {
            if (gaps[static_cast<size_t>(m)] != gaps[static_cast<size_t>(k)])
                continue;
            if (!shared)
                ++next;
            shared = true;
            number[static_cast<size_t>(m)] = next;
        }
        if (shared)
            number[static_cast<size_t>(k)] = next;
    }
    // The shift by one turns the numbers 1, 0, 1, 0 of that example into the labels 0, 1, 0, 1.
    // RegionsOf reads them back from the touch at the end of a stretch.
    for (int k = 0; k < n; ++k)
        labels[static_cast<size_t>((k + 1) % n)] = number[static_cast<size_t>(k)];
}

std::vector<TouchEntry> BarrierLattice::TouchesOf(int32_t row, int32_t col) const {
    std::vector<TouchEntry> touches;
    for (auto at = m_touches.lower_bound({row, col, -1.0, 0, 0});
         at != m_touches.end() && at->row == row && at->col == col; ++at)
        touches.push_back(*at);
    return touches;
}

// Needs the row numbered by AdvanceToRow, since it reads the groups as labels. Touches at 0.5,
// 1.5, 2.5 and 3.5 with the labels 0, 1, 0, 1 give three regions: 0.5 to 1.5 with 2.5 to 3.5, then
// 1.5 to 2.5, and 3.5 to 4.5.
std::vector<BarrierLattice::Stretches> BarrierLattice::RegionsOf(int32_t row, int32_t col) const {
    const std::vector<TouchEntry> touches = TouchesOf(row, col);
    if (touches.empty())
        return {{{0.0, 4.0}}};
    // Each stretch between two touches joins the region of its label, or starts one.
    std::vector<Stretches> regions;
    std::vector<std::pair<int32_t, size_t>> byLabel;
    int32_t highest = 0;
    const size_t n = touches.size();
    for (size_t k = 0; k < n; ++k) {
        const TouchEntry &start = touches[k], &end = touches[(k + 1) % n];
        if (start.kind == 3 && end.kind == 4)
            continue;
        const double from = start.t;
        double to = end.t;
        // The last stretch runs past the lower left corner, and that of a lone touch goes all the
        // way round to itself. Adding 4 keeps `from` below `to` in both cases.
        if (to <= from)
            to += 4;
        const int32_t label = end.group;
        const auto known =
            std::find_if(byLabel.begin(), byLabel.end(), [&](const auto& e) { return e.first == label; });
        if (label == 0 || label > highest || known == byLabel.end()) {
            regions.push_back({{from, to}});
            if (label != 0) {
                byLabel.emplace_back(label, regions.size() - 1);
                highest = std::max(highest, label);
            }
        } else {
            regions[known->second].emplace_back(from, to);
        }
    }
    return regions;
}

std::vector<std::pair<WKSPoint, WKSPoint>> BarrierLattice::SegmentsIn(int32_t row, int32_t col) {
    std::vector<int64_t> starts;
    const WKSEnvelope square = SquareEnvelope(row, col);
    auto at = std::lower_bound(m_rowList.begin(), m_rowList.end(), std::pair(row, col),
                               [](const RowListNode& node, const std::pair<int32_t, int32_t>& key) {
                                   return std::tie(node.row, node.col) < std::tie(key.first, key.second);
                               });
    for (; at != m_rowList.end() && at->row == row && at->col == col; ++at) {
        const int dir = at->forward ? 1 : -1;
        // A listed vertex may lie outside the square, as the start of the segment that enters it,
        // so the test is made on the far end of the segment. The first segment that leaves is
        // still included.
        for (int64_t v = at->vertex; !IsSeparator(v) && !IsSeparator(v + dir); v += dir) {
            starts.push_back(dir > 0 ? v : v - 1);
            if (!square.Contains(m_points[static_cast<size_t>(v + dir)]))
                break;
        }
    }
    // A segment is known by its lower index, so one that was reached from both directions is kept
    // once.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<std::pair<WKSPoint, WKSPoint>> segments;
    for (int64_t v : starts)
        segments.emplace_back(m_points[static_cast<size_t>(v)], m_points[static_cast<size_t>(v + 1)]);
    return segments;
}

bool BarrierLattice::Meets(int64_t row, int64_t col) const {
    return std::binary_search(m_touched.begin(), m_touched.end(),
                              std::pair(static_cast<int32_t>(row), static_cast<int32_t>(col)));
}

const std::vector<BarrierLattice::Stretches>& BarrierLattice::RegionCache::Of(const BarrierLattice& lattice,
                                                                              int64_t row, int64_t col) {
    // Eight rows fit side by side, and a row that differs by a multiple of eight clears the slot
    // and whatever references point into it. The four rows of a ReachSamples window never collide.
    // Results are kept as first computed, so a row must be numbered before it is asked for.
    const size_t slot = static_cast<size_t>(row & 7);
    if (m_rowOf[slot] != row) {
        m_rows[slot].clear();
        m_rowOf[slot] = row;
    }
    auto [at, added] = m_rows[slot].try_emplace(col);
    if (added)
        at->second = lattice.Meets(row, col) ? lattice.RegionsOf(static_cast<int32_t>(row), static_cast<int32_t>(col))
                                             : std::vector<Stretches>{{{0.0, 4.0}}};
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
        // In the order of the corner positions 0 to 3: lower left, upper left, upper right, lower
        // right. For cell 5 they are 11, 6, 7 and 12.
        const int samples[4] = {5 * (q + 1) + s, 5 * q + s, 5 * q + s + 1, 5 * (q + 1) + s + 1};
        for (const auto& [from, to] : stretches) {
            // A corner is reached when a stretch contains it strictly; a barrier that touches the
            // perimeter right at the corner ends the stretch there and shuts the sample off.
            // Stretches can pass 4, so corner k is tested at k + 4 too, and a stretch of the full
            // round reaches all four.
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
                // The part of a stretch on a shared side is mirrored to the neighbour's positions,
                // which swaps its ends. From cell 5, the stretch 2.25 to 2.75 on the right side
                // enters cell 6 at 0.25 to 0.75 on its left.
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
        // The starting region is marked as visited so that it is not entered a second time. If it
        // is not among the cached ones, the index used equals the count and matches none of them.
        const auto& own = cellRegions(5);
        const auto at = std::find(own.begin(), own.end(), region);
        visited.emplace_back(5, at == own.end() ? own.size() : static_cast<size_t>(at - own.begin()));
        enter(5, region);
    }
    while (!queue.empty()) {
        // Copied before it is removed, because enter pushes onto the same queue. The last entry is
        // taken first; the order does not affect the result, which collects all that can be
        // reached.
        const Entry entry = queue.back();
        queue.pop_back();
        const auto& regions = cellRegions(entry.cell);
        for (size_t index = 0; index < regions.size(); ++index) {
            if (std::find(visited.begin(), visited.end(), std::pair(entry.cell, index)) != visited.end())
                continue;
            bool meets = false;
            // Overlap has to exceed 1e-8, so regions that merely meet in a point are not
            // connected. The entry lies between 0 and 4 and is also tried one round on, for
            // stretches that run beyond 4.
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

// Estimates the corners picked by `cornerMask` and leaves the others as they are. Returns 0 for a
// constant, 1 for a fit along a line and 2 for a fit over the plane; `count` gets the number of
// samples used.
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
            // Window rows count downwards while y points up, so row 0 gets y = 4.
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
    // A single sample, or samples that are all equal, give that value to the corners. With none at
    // all they get c_largestDouble.
    if (n < 2 || low == high) {
        const double value = n == 0 ? c_largestDouble : values[0];
        put([&](WKSPoint) { return value; });
        return 0;
    }

    const WKSPoint first = points.front(), last = points.back(), along = last - first;
    const double length2 = Dot(along, along);
    // Projects a point onto the line from the first sample to the last, with 0 at the first and 1
    // at the last. A corner beside the line gets the value at its foot.
    const auto parameterOf = [&](WKSPoint point) { return Dot(point - first, along) / length2; };
    bool onLine = n == 2 || rowMin == rowMax || colMin == colMax;
    // Samples on one line cannot outnumber the larger extent of rows or columns, so further tests
    // are needed only up to that count. Three samples on a diagonal span three rows and pass; a
    // fourth beside them within the same extent rules a line out.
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

    // Sums for a weighted least squares plane z = c0 + c1 x + c2 y, in which samples near the
    // middle of the window count for more.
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
    // A small determinant means that the samples hardly fix a plane. The fit then drops y and uses
    // a line in x, or the weighted mean if even that is singular; the result is 2 in these cases
    // as well.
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
