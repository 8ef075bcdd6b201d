/*
 * Smooths lines and rings by fitting a local quadratic to the line round each output place, then
 * thins the dense result. SmoothPointArray rejects or copies runs that have no usable length, caps
 * the tolerance and hands the run to Smoother. Its constructor sweeps the line once forwards and
 * once backwards for an open run, several times for a ring, and stores the moments of what lies
 * before and after each vertex. Generate then walks the segments, and EvaluateAt combines the two
 * stored sides into a small linear system. The geometry functions choose between pinned and
 * periodic ends for each path and pass the outcome through SimplifyPointRun.
 */
#include "engines/generalization/paek.h"

#include <array>
#include <cmath>
#include <limits>

#include "host/geometry/bezier.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_limit = c_exponentLimit;
constexpr double c_smallestFloat = 1.1754943508222875e-38;
constexpr double c_smallestDouble = 2.2250738585072014e-308;
constexpr int c_degree = 2;
// A quadratic fit needs weight moments up to twice its degree, because the matrix entry at row r
// and column c is the moment of order r + c, at most 2 + 2 = 4.
constexpr int c_weightOrder = 2 * c_degree;  // K

/// The weight and coordinate moments on one side of a place along the line.
struct Moments {
    std::array<double, c_weightOrder + 1> w{};
    std::array<double, c_degree + 1> x{}, y{};
};

double Decay(double h) {
    return h < c_limit ? std::exp(-h) : 0.0;
}

/// The moments at a new point `b` from those at an old point `a`, over a stretch of normalised length h between
/// them, whose decay is d.
Moments Advance(const Moments& old, WKSPoint a, WKSPoint b, double h, double d) {
    // Entry k is the integral of s^k e^-s from 0 to h, with s measured from b towards a.
    // Integration by parts gives entry k as k times the entry before, less h^k e^-h. For h = 1 the
    // decay is 0.3679, so the entries start 0.6321, 0.2642, 0.1606.
    std::array<double, c_weightOrder + 2> integral{};
    if (h < c_limit) {
        integral[0] = std::min(1 - d, h);
        double power = 1;
        for (int k = 1; k <= c_weightOrder + 1; ++k) {
            power *= h;  // h^k
            const double v = k * integral[k - 1] - d * power;
            // For small h the recurrence subtracts nearly equal numbers and may lose all its
            // digits. The true integral lies between 0 and h^(k+1) / (k + 1), since e^-s is at
            // most 1, so the result is held in that range.
            integral[k] = v < 0 ? 0 : std::min(v, power * h / (k + 1));
        }
    } else {
        // With the decay taken as 0, the integral runs to infinity in effect and is k factorial:
        // 1, 1, 2, 6, 24.
        integral[0] = 1;
        for (int k = 1; k <= c_weightOrder + 1; ++k)
            integral[k] = k * integral[k - 1];
    }
    Moments next;
    for (int k = 0; k <= c_weightOrder; ++k)
        next.w[k] = integral[k];
    // Dividing by such a small h would be unreliable. The stretch counts as its midpoint times its
    // length, and its higher coordinate moments stay 0.
    if (h <= c_smallestFloat) {
        next.x[0] = (b.x + a.x) * 0.5 * h;
        next.y[0] = (b.y + a.y) * 0.5 * h;
    } else {
        for (int k = 0; k <= c_degree; ++k) {
            // The position at distance s from b is b + (a - b) s / h, so a coordinate moment needs
            // the integral of its own order and the next one. This is why the integrals go beyond
            // the order of the weights.
            next.x[k] = b.x * integral[k] + (a.x - b.x) * integral[k + 1] / h;
            next.y[k] = b.y * integral[k] + (a.y - b.y) * integral[k + 1] / h;
        }
    }
    if (d > 0) {
        // (s + h)^k = Σ C(k, m) h^(k-m) s^m: the old moments, seen from the new point.
        for (int k = 0; k <= c_weightOrder; ++k) {
            double binomial = 1, power = 1;
            for (int m = k; m >= 0; --m) {
                const double factor = binomial * power * d;
                next.w[k] += factor * old.w[m];
                // Coordinate moments exist only up to the degree of the fit, so this test also
                // keeps m within the bounds of old.x and old.y.
                if (k <= c_degree) {
                    next.x[k] += factor * old.x[m];
                    next.y[k] += factor * old.y[m];
                }
                // Steps from C(k, m) to C(k, m - 1) without factorials: for k = 4 the values run
                // 1, 4, 6, 4, 1 as m falls from 4 to 0.
                binomial = binomial * m / (k - m + 1);
                power *= h;
            }
        }
    }
    return next;
}

/// Solves the 3 × 3 system for two right-hand sides with partial pivoting; false when a pivot is too small.
bool SolveFit(std::array<std::array<double, 3>, 3> matrix, std::array<double, 3>& first,
              std::array<double, 3>& second) {
    // Rows are never swapped. `used` marks rows that already served as a pivot and `order` tells
    // which row solved which column, so the back substitution can find them again.
    std::array<int, 3> used{};
    std::array<int, 3> order{};
    for (int column = 0; column < 3; ++column) {
        int pivot = -1;
        for (int row = 0; row < 3; ++row) {
            if (!used[row] && (pivot < 0 || std::abs(matrix[row][column]) > std::abs(matrix[pivot][column])))
                pivot = row;
        }
        if (std::abs(matrix[pivot][column]) < c_smallestFloat)
            return false;
        used[pivot] = 1;
        order[column] = pivot;
        const double value = matrix[pivot][column];
        for (int c = 0; c < 3; ++c)
            matrix[pivot][c] /= value;
        first[pivot] /= value;
        second[pivot] /= value;
        for (int row = 0; row < 3; ++row) {
            if (used[row] || std::abs(matrix[row][column]) <= c_smallestDouble)
                continue;
            const double factor = matrix[row][column];
            for (int c = 0; c < 3; ++c)
                matrix[row][c] -= factor * matrix[pivot][c];
            first[row] -= factor * first[pivot];
            second[row] -= factor * second[pivot];
        }
    }
    std::array<double, 3> a{}, b{};
    // Back substitution goes from the last column to the first, because each pivot row still holds
    // terms of later columns. The results are stored by column, so entry 0 is the constant term,
    // whichever row it came from.
    for (int column = 2; column >= 0; --column) {
        const int row = order[column];
        a[column] = first[row];
        b[column] = second[row];
        for (int c = column + 1; c < 3; ++c) {
            a[column] -= matrix[row][c] * a[c];
            b[column] -= matrix[row][c] * b[c];
        }
    }
    first = a;
    second = b;
    return true;
}

class Smoother {
public:
    // Needs at least two points and a length above 0, which SmoothPointArray ensures. Both `tau`
    // and `sigma` are lengths along the line: the reach of the kernel and the largest distance
    // between output places.
    Smoother(std::span<const WKSPoint> points, bool closed, int endMode, double tau, double sigma)
        : m_points(points), m_closed(closed), m_endMode(endMode), m_step(sigma) {
        const size_t n = points.size();
        m_length.assign(n, 0);
        for (size_t i = 1; i < n; ++i)
            m_length[i] = Distance(points[i - 1], points[i]);
        // Centred on the length-weighted centroid and scaled by the larger side of the box.
        WKSEnvelope box;
        WKSPoint sum{0, 0};
        double weights = 0;
        for (size_t i = 0; i < n; ++i) {
            box.Include(points[i]);
            // Each vertex weighs as much as the segments that meet at it, which gives the same
            // centroid as weighting every segment's midpoint by its length. Densely placed
            // vertices therefore do not pull the centre towards them.
            const double w = (i > 0 ? m_length[i] : 0) + (i + 1 < n ? m_length[i + 1] : 0);
            sum = sum + points[i] * w;
            weights += w;
        }
        m_centroid = weights > 0 ? sum * (1 / weights) : points[0];
        // The lower bound keeps the scaling below from dividing by 0.
        m_extent = std::max({box.Width(), box.Height(), c_smallestFloat});
        const double rate = 3.0 / tau;
        m_q.resize(n);
        m_h.assign(n, 0);
        m_u.assign(n, 0);
        m_d.assign(n, 0);
        for (size_t i = 0; i < n; ++i)
            m_q[i] = (points[i] - m_centroid) * (1 / m_extent);
        for (size_t i = 1; i < n; ++i) {
            m_h[i] = m_length[i] * rate;
            m_u[i] = m_u[i - 1] + m_h[i];
            m_d[i] = Decay(m_h[i]);
        }
        m_total = m_u[n - 1];
        // A ring is swept until whatever was left out at the start has decayed to 0. A ring of
        // length 100 with tau 10 has a total of 30 units: 88.72 / 30 rounds up to 3, plus one
        // makes 4 passes. An open line has nothing beyond its ends, so one pass is complete.
        const int passes = closed ? std::max(static_cast<int>(std::ceil(c_limit / m_total)) + 1, 2) : 1;
        m_after.assign(n, {});
        m_before.assign(n, {});
        for (int pass = 0; pass < passes; ++pass) {
            if (pass > 0)
                m_after[n - 1] = m_after[0];
            // The decrement sits in the condition because i is unsigned: the loop visits n - 2
            // down to 0 and stops before wrapping.
            for (size_t i = n - 1; i-- > 0;)
                m_after[i] = Advance(m_after[i + 1], m_q[i + 1], m_q[i], m_h[i + 1], m_d[i + 1]);
        }
        for (int pass = 0; pass < passes; ++pass) {
            if (pass > 0)
                m_before[0] = m_before[n - 1];
            for (size_t i = 1; i < n; ++i)
                m_before[i] = Advance(m_before[i - 1], m_q[i - 1], m_q[i], m_h[i], m_d[i]);
        }
    }

    std::vector<WKSPoint> Generate() const {
        std::vector<WKSPoint> output;
        const size_t n = m_points.size();
        const double perStep = 1 / m_step;
        for (size_t i = 0; i + 1 < n; ++i) {
            output.push_back(i == 0 && (m_endMode & c_pinFirst) ? m_points[0] : EvaluateAt(i, 0));
            // Rounding up keeps neighbouring places at most one step apart. A segment of length 25
            // with step 10 gets 3 pieces, hence two inner places at 1/3 and 2/3. A segment of
            // length 0 gives its first vertex alone.
            const auto samples = static_cast<int>(std::ceil(m_length[i + 1] * perStep));
            for (int j = 1; j < samples; ++j)
                output.push_back(EvaluateAt(i, static_cast<double>(j) / samples));
        }
        if (m_closed)
            output.push_back(output.front());
        else
            output.push_back((m_endMode & c_pinLast) ? m_points[n - 1] : EvaluateAt(n - 1, 0));
        return output;
    }

private:
    WKSPoint EvaluateAt(size_t i, double f) const {
        if (f == 1.0) {
            ++i;
            f = 0;
        }
        Moments before, after;
        if (f == 0) {
            before = m_before[i];
            after = m_after[i];
        } else {
            const WKSPoint place = m_q[i] * (1 - f) + m_q[i + 1] * f;
            const double ahead = f * m_h[i + 1], behind = (1 - f) * m_h[i + 1];
            // Inside a segment, the stored moments are carried on from the vertex behind and back
            // from the vertex ahead, each over its own share of the segment. The line's other
            // vertices need not be visited again.
            before = Advance(m_before[i], m_q[i], place, ahead, Decay(ahead));
            after = Advance(m_after[i + 1], m_q[i + 1], place, behind, Decay(behind));
        }
        std::array<double, c_weightOrder + 1> weights{};
        std::array<double, 3> xs{}, ys{};
        for (int k = 0; k <= c_weightOrder; ++k)
            weights[k] = (k % 2 ? -before.w[k] : before.w[k]) + after.w[k];
        for (int k = 0; k <= c_degree; ++k) {
            xs[k] = (k % 2 ? -before.x[k] : before.x[k]) + after.x[k];
            ys[k] = (k % 2 ? -before.y[k] : before.y[k]) + after.y[k];
        }
        std::array<std::array<double, 3>, 3> matrix{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                matrix[r][c] = weights[r + c];
        }
        WKSPoint fitted;
        if (SolveFit(matrix, xs, ys))
            fitted = WKSPoint{xs[0], ys[0]} * m_extent + m_centroid;
        else  // no fit here: the line itself
            fitted = f == 0 ? m_points[i] : m_points[i] * (1 - f) + m_points[i + 1] * f;
        if (m_closed)
            return fitted;
        const double u = m_u[i] + (f == 0 ? 0 : f * m_h[i + 1]);
        // Rises from 0 at x = 0 to 1 at x = 3, which is one tau, as 1 - (1 - x / 3)^2, and
        // flattens out as it arrives.
        const auto ramp = [](double x) {
            if (x >= 3.0)
                return 1.0;
            const double z = x * 0.3333333333333333;
            return 2 * z - z * z;
        };
        const double whole = ramp(m_total);
        // A pinned end pulls the result fully at the end itself and not at all from 3 units on. At
        // u = 1.5 the ramp is 0.75, so the first point still has a share of 0.25 when `whole` is
        // 1.
        const double ws = (m_endMode & c_pinFirst) ? (whole - ramp(u)) / whole : 0;
        const double we = (m_endMode & c_pinLast) ? (whole - ramp(m_total - u)) / whole : 0;
        return m_points.front() * ws + m_points.back() * we + fitted * (1 - ws - we);
    }

    std::span<const WKSPoint> m_points;
    bool m_closed;
    int m_endMode;
    double m_step;
    // Entry i of the lengths and decays belongs to the segment that ends at point i, so entry 0
    // stays 0; m_u is the normalised distance from the start.
    std::vector<double> m_length, m_h, m_u, m_d;
    std::vector<WKSPoint> m_q;
    WKSPoint m_centroid;
    double m_extent = 1, m_total = 0;
    std::vector<Moments> m_after, m_before;
};

/// The squared distance from a point to the chord first-last as a segment, or to the point where they coincide.
double SquaredDistanceToChord(WKSPoint first, WKSPoint last, WKSPoint point) {
    const WKSPoint middle = (first + last) * 0.5, v = last - first;
    const double squared = Dot(v, v);
    if (squared <= c_smallestDouble)
        return SquaredDistance(point, middle);
    const double length = std::sqrt(squared);
    const WKSPoint u = v * (1 / length), w = point - middle;
    // Measured from the middle, `along` is positive only beyond an end. For the chord (0,0)-(10,0)
    // and the point (13,4) it is 8 - 5 = 3 and `across` is 4 in size, giving 25.
    const double along = std::abs(Dot(w, u)) - length / 2, across = Cross(w, u);
    return along > 0 ? across * across + along * along : across * across;
}

void AddPath(Geometry& shape, std::span<const WKSPoint> points) {
    shape.BeginPath();
    for (const WKSPoint point : points)
        shape.AddPoint(point);
}

/// Smooths and thins one run; throws when the kernel runs out of memory.
std::vector<WKSPoint> SmoothRun(std::span<const WKSPoint> points, bool closed, double tolerance, double thinning) {
    std::vector<WKSPoint> smoothed;
    const SmoothStatus status = SmoothPointArray(smoothed, points, closed, closed ? c_freeEnds : c_pinBoth, tolerance,
                                                 (tolerance / 10) / tolerance);
    if (status == SmoothStatus::NoMemory)
        throw Error("There is not enough memory to smooth a line.", E_OUTOFMEMORY);
    if (status == SmoothStatus::TooSmall)
        smoothed.assign(points.begin(), points.end());
    if (smoothed.size() > 2)
        smoothed = SimplifyPointRun(smoothed, thinning);
    return smoothed;
}

double ThinningTolerance(const Geometry& shape, double tolerance) {
    // Written as a negation so that a tolerance that is not a number is refused as well.
    if (!(tolerance > 0))
        throw Error(Format("The PAEK tolerance {} is not above 0.", tolerance), E_INVALIDARG);
    const WKSEnvelope box = shape.Envelope();
    // For an exactly horizontal or vertical shape this is 0, and thinning then drops only points
    // that lie on their chord.
    return std::min(tolerance / 1000, std::min(box.Width(), box.Height()) / 10);
}

}  // namespace

SmoothStatus SmoothPointArray(std::vector<WKSPoint>& output, std::span<const WKSPoint> points, bool closed, int endMode,
                              double tolerance, double stepFactor) {
    double total = 0;
    for (size_t i = 1; i < points.size(); ++i)
        total += Distance(points[i - 1], points[i]);
    if (points.empty() || total <= c_smallestDouble) {
        output.assign(points.begin(), points.end());
        return SmoothStatus::Done;
    }
    if (points.size() < 2 || total < c_smallestFloat)
        return SmoothStatus::TooSmall;
    // With the cap the run is at least about 15 units long, which bounds the passes round a ring
    // at 7. A line of length 100 with tolerance 50 is smoothed with 20, and the step shrinks with
    // it.
    const double tau = std::min(tolerance, 0.2 * total);
    try {
        output = Smoother(points, closed, endMode, tau, tau * stepFactor).Generate();
    } catch (const std::bad_alloc&) {
        return SmoothStatus::NoMemory;
    }
    return SmoothStatus::Done;
}

std::vector<WKSPoint> SimplifyPointRun(std::span<const WKSPoint> points, double tolerance) {
    const size_t n = points.size();
    if (n < 3)
        return {points.begin(), points.end()};
    std::vector<bool> kept(n, false);
    kept[0] = kept[n - 1] = true;
    const double threshold = tolerance * tolerance;
    // Open ranges wait on an explicit stack, so a long line cannot exhaust the call stack. The
    // order in which they are handled does not show, since the result is read from `kept` in input
    // order.
    std::vector<std::pair<size_t, size_t>> pending{{0, n - 1}};
    while (!pending.empty()) {
        const auto [first, last] = pending.back();
        pending.pop_back();
        double best = threshold;
        size_t farthest = 0;
        for (size_t i = first + 1; i < last; ++i) {
            if (const double d = SquaredDistanceToChord(points[first], points[last], points[i]); d > best) {
                best = d;
                farthest = i;
            }
        }
        // Index 0 can stand for "none", because an inner point has index 1 or more. As `best`
        // starts at the threshold, a point exactly at the tolerance is dropped.
        if (farthest == 0)
            continue;
        kept[farthest] = true;
        pending.emplace_back(first, farthest);
        pending.emplace_back(farthest, last);
    }
    std::vector<WKSPoint> result;
    for (size_t i = 0; i < n; ++i) {
        if (kept[i])
            result.push_back(points[i]);
    }
    return result;
}

Geometry SmoothGeometryPaek(const Geometry& shape, bool keepEndsFixed, double tolerance) {
    const double thinning = ThinningTolerance(shape, tolerance);
    Geometry result = shape.EmptyLike(GeometryType::Polyline);
    result.SetAwareness(false, false);
    for (size_t part = 0; part < shape.PathCount(); ++part) {
        const auto points = shape.PathXY(part);
        if (points.size() < 2)
            return shape;
        // A ring whose ends must stay is treated as an open line with both ends pinned, so its
        // seam keeps its place.
        const bool closed = !keepEndsFixed && points.front() == points.back();
        AddPath(result, SmoothRun(points, closed, tolerance, thinning));
    }
    return result;
}

Geometry SmoothPolygonPaek(const Geometry& polygon, bool keepEndsFixed, double tolerance) {
    const double thinning = ThinningTolerance(polygon, tolerance);
    Geometry result(GeometryType::Polygon);
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
        const auto points = polygon.PathXY(ring);
        if (points.size() < 2)
            return polygon;
        const bool keepEnds = keepEndsFixed || points.front() != points.back();
        AddPath(result, SmoothRun(points, !keepEnds, tolerance, thinning));
    }
    return result;
}

Geometry SmoothGeometryBezier(const Geometry& shape, double deviation) {
    Geometry result(shape.Type() == GeometryType::Polygon ? GeometryType::Polygon : GeometryType::Polyline);
    for (size_t part = 0; part < shape.PathCount(); ++part)
        AddPath(result, BezierThrough(shape.PathXY(part), deviation));
    return result;
}

std::optional<WKSPoint> FlagPointOf(const Geometry& shape) {
    const auto points = shape.XY();
    if (points.size() > 2)
        return points[1];
    if (points.size() == 2)
        return (points[0] + points[1]) * 0.5;
    return std::nullopt;
}

}  // namespace kessaline
