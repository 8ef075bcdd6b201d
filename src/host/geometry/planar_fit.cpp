/*
 * Fits a planar transformation to pairs of points and then moves points and shapes by it. `Fit`
 * centres both point sets, solves a least-squares system per kind through `SolveLeastSquares`, and
 * turns the result back into map coordinates, except for the polynomials and the radial part of
 * the spline. `Apply` reads the parameters, origin, unit, nodes and weights that `Fit` stored, so
 * both must agree on their order and units for a kind. `Fit` itself calls `Apply` for the
 * residuals, once those members are filled. `Require` turns a missing fit into an error worded by
 * `LinksRefusal`.
 */
#include "host/geometry/planar_fit.h"

#include <Eigen/Dense>

#include "host/geometry/messages.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Columns whose share of the solution falls below this, relative to the largest, make the system singular.
constexpr double c_rankThreshold = 1e-10;

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

/// The least-squares solution of `design * p = observed`, or none when the design does not have full rank. The
/// columns are brought to one length first, which leaves the solution as it is and keeps the decomposition sound.
std::optional<Vector> SolveLeastSquares(Matrix design, const Vector& observed) {
    // `design` is a copy, so scaling its columns leaves the caller's matrix fit for a second solve
    // with another right-hand side.
    Vector scale(design.cols());
    for (Eigen::Index column = 0; column < design.cols(); ++column) {
        const double norm = design.col(column).norm();
        // A column of zeros belongs to a parameter that no link determines, and its scale would be
        // 1 / 0.
        if (norm == 0 || !std::isfinite(norm))
            return std::nullopt;
        scale[column] = 1 / norm;
        design.col(column) *= scale[column];
    }
    Eigen::ColPivHouseholderQR<Matrix> decomposition(design);
    // The threshold must be set before `rank()` is asked, which counts the pivots above it
    // relative to the largest.
    decomposition.setThreshold(c_rankThreshold);
    if (decomposition.rank() < design.cols())
        return std::nullopt;
    Vector solution = decomposition.solve(observed);
    // The solved values belong to the scaled columns. A column (3, 4) has norm 5 and scale 0.2, so
    // a solved 10 stands for 2 on the original column.
    return Vector(solution.cwiseProduct(scale));
}

// Needs at least one point, which `Fit` ensures because its least link count is 1 or more for
// every kind.
WKSPoint Centroid(std::span<const WKSPoint> points) {
    WKSPoint sum;
    for (const WKSPoint& point : points)
        sum = sum + point;
    return sum * (1.0 / static_cast<double>(points.size()));
}

/// The root mean square distance of the points from their centroid: the unit in which the fits about the centroid
/// are solved.
double Spread(std::span<const WKSPoint> points, WKSPoint centroid) {
    // For (0, 0) and (2, 0) about (1, 0) this gives sqrt((1 + 1) / 2) = 1. It is 0 when all points
    // coincide, which callers must rule out before dividing by it.
    double sum = 0;
    for (const WKSPoint& point : points)
        sum += (point.x - centroid.x) * (point.x - centroid.x) + (point.y - centroid.y) * (point.y - centroid.y);
    return std::sqrt(sum / static_cast<double>(points.size()));
}

// Every kind but the two polynomials counts as order 1, so that the spline and the adjustment
// share the affine solve.
int OrderOf(PlanarFitKind kind) {
    return kind == PlanarFitKind::Polynomial3 ? 3 : kind == PlanarFitKind::Polynomial2 ? 2 : 1;
}

/// 1, u, v, u^2, u v, v^2, u^3, u^2 v, u v^2, v^3, as far as the order goes.
void Terms(double u, double v, int order, double* terms) {
    // `terms` must have room for `TermCount(order)` values, at most 10 for order 3. For order 1
    // the sequence is 1, u, v, on which the indices 0, 1 and 2 in `Fit` rely.
    int i = 0;
    for (int degree = 0; degree <= order; ++degree)
        for (int power = degree; power >= 0; --power)
            terms[i++] = std::pow(u, power) * std::pow(v, degree - power);
}

// Orders 1, 2 and 3 give 3, 6 and 10, which are also the least link counts of the affine and
// polynomial kinds.
int TermCount(int order) {
    return (order + 1) * (order + 2) / 2;
}

/// The thin plate's radial function of the squared distance: r^2 log r.
double RadialOf(double squared) {
    // Half the logarithm of r^2 is log r, which spares a square root: for 4 it gives 0.5 * 4 * log
    // 4 = 4 * log 2. At 0 the limit is 0, while the formula itself would give NaN.
    return squared > 0 ? 0.5 * squared * std::log(squared) : 0;
}

// Sorting by x, then y, puts equal points side by side, so one pass finds them. The comparison is
// exact, and the ordering needs coordinates without NaN, which `Fit` has checked by then.
bool AllFromDifferentPlaces(std::span<const WKSPoint> points) {
    std::vector<WKSPoint> sorted(points.begin(), points.end());
    std::ranges::sort(sorted, [](WKSPoint a, WKSPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    return std::ranges::adjacent_find(sorted, [](WKSPoint a, WKSPoint b) { return a.x == b.x && a.y == b.y; }) ==
           sorted.end();
}

}  // namespace

StringView PlanarFitName(PlanarFitKind kind) {
    switch (kind) {
        case PlanarFitKind::Affine: return "Affine";
        case PlanarFitKind::Similarity: return "Similarity";
        case PlanarFitKind::Projective: return "Projective";
        case PlanarFitKind::Shift: return "Shift";
        case PlanarFitKind::Polynomial2: return "Second order polynomial";
        case PlanarFitKind::Polynomial3: return "Third order polynomial";
        case PlanarFitKind::ThinPlateSpline: return "Spline";
        case PlanarFitKind::Adjust: return "Adjust";
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return {};
}

int LeastLinkCount(PlanarFitKind kind) {
    switch (kind) {
        case PlanarFitKind::Affine:
        case PlanarFitKind::ThinPlateSpline:
        case PlanarFitKind::Adjust: return 3;
        case PlanarFitKind::Similarity: return 2;
        case PlanarFitKind::Projective: return 4;
        case PlanarFitKind::Shift: return 1;
        case PlanarFitKind::Polynomial2: return 6;
        case PlanarFitKind::Polynomial3: return 10;
    }
    return 0;
}

// Only the counts are known here, not the links. The tests therefore go from certain causes to the
// general rule: unequal lists, too few links, then what the kind asks of their places. One link
// for a similarity reads "it needs at least 2 links, and 1 was given."
String LinksRefusal(PlanarFitKind kind, size_t from, size_t to) {
    if (from != to)
        return Format("it was given {} from points and {} to points.", from, to);
    const int least = LeastLinkCount(kind);
    if (std::cmp_less(from, least))
        return Format("it needs at least {} {}, and {} {} given.", least, least == 1 ? "link" : "links", from,
                      from == 1 ? "was" : "were");
    const auto rule = [kind]() -> StringView {
        switch (kind) {
            case PlanarFitKind::Affine: return "their from points must not all lie on one line";
            case PlanarFitKind::Similarity: return "their from points must not all lie at one place";
            case PlanarFitKind::Projective: return "no three of their from points may lie on one line";
            // One link at any place fixes a shift, so no rule about places applies, and the empty
            // text selects the sentence about numbers below.
            case PlanarFitKind::Shift: break;
            case PlanarFitKind::Polynomial2: return "their from points must not all lie on one conic";
            case PlanarFitKind::Polynomial3: return "their from points must not all lie on one cubic";
            case PlanarFitKind::ThinPlateSpline:
            case PlanarFitKind::Adjust: return "their from points must not all lie on one line, nor two at one place";
        }
        return "";
    }();
    return rule.empty() ? Format("the coordinates of its {} links must be numbers.", from)
                        : Format("of the {} links given, {}, and every coordinate must be a number.", from, rule);
}

namespace {

// Each kind appears once, so a keyword found by `KeywordOf` leads back to the same kind through
// `PlanarFitOfKeyword`.
constexpr std::pair<StringView, PlanarFitKind> c_keywords[] = {
    {"POLYORDER0", PlanarFitKind::Shift},       {"POLYSIMILARITY", PlanarFitKind::Similarity},
    {"POLYORDER1", PlanarFitKind::Affine},      {"POLYORDER2", PlanarFitKind::Polynomial2},
    {"POLYORDER3", PlanarFitKind::Polynomial3}, {"ADJUST", PlanarFitKind::Adjust},
    {"SPLINE", PlanarFitKind::ThinPlateSpline}, {"PROJECTIVE", PlanarFitKind::Projective},
};

}  // namespace

PlanarFitKind PlanarFitOfKeyword(StringView keyword) {
    for (const auto& [name, kind] : c_keywords)
        if (EqualsNoCase(name, keyword))
            return kind;
    return PlanarFitKind::Affine;
}

StringView KeywordOf(PlanarFitKind kind) {
    for (const auto& [name, each] : c_keywords)
        if (each == kind)
            return name;
    return {};
}

// Works in three stages: refuse unusable input, solve for the kind in centred coordinates, then
// check the result and measure its residuals. Every degenerate case leaves through an empty result
// rather than an exception.
std::optional<PlanarTransformation> PlanarTransformation::Fit(PlanarFitKind kind, std::span<const WKSPoint> from,
                                                              std::span<const WKSPoint> to) {
    // The later code indexes `to` with the count of `from` and divides by that count, so equal
    // sizes and the least count must be settled first.
    if (from.size() != to.size() || std::ssize(from) < LeastLinkCount(kind) || !std::ranges::all_of(from, IsFinite) ||
        !std::ranges::all_of(to, IsFinite))
        return std::nullopt;

    PlanarTransformation fit;
    fit.m_kind = kind;
    const auto n = static_cast<Eigen::Index>(from.size());
    if (kind == PlanarFitKind::Projective) {
        // The equations multiplied by the denominator, so that they are linear in the 8 parameters, in both point
        // sets' offsets from their centroids in units of their spread: in raw map coordinates the columns differ by
        // many orders of magnitude, and links that fix the transformation would seem to leave it open.
        const WKSPoint o = Centroid(from), t = Centroid(to);
        const double s = Spread(from, o), st = Spread(to, t);
        // Written as a negation so that NaN is refused too. Unlike the other kinds, this one also
        // divides by the spread of the to points, so they must not all coincide either.
        if (!(s > 0) || !(st > 0))
            return std::nullopt;
        Matrix design(2 * n, 8);
        Vector observed(2 * n);
        for (Eigen::Index i = 0; i < n; ++i) {
            const double x = (from[i].x - o.x) / s, y = (from[i].y - o.y) / s;
            const double xt = (to[i].x - t.x) / st, yt = (to[i].y - t.y) / st;
            // From xt * (g x + h y + 1) = a x + b y + c, with everything that holds a parameter
            // moved to one side: a x + b y + c - g x xt - h y xt = xt. The next row does the same
            // for yt.
            design.row(2 * i) << x, y, 1, 0, 0, 0, -x * xt, -y * xt;
            design.row(2 * i + 1) << 0, 0, 0, x, y, 1, -x * yt, -y * yt;
            observed[2 * i] = xt;
            observed[2 * i + 1] = yt;
        }
        const auto p = SolveLeastSquares(design, observed);
        if (!p)
            return std::nullopt;
        // Back to map coordinates: H = T(to)^-1 N T(from), scaled to h33 = 1.
        Eigen::Matrix3d normalised, fromFrame, toFrame;
        normalised << (*p)[0], (*p)[1], (*p)[2], (*p)[3], (*p)[4], (*p)[5], (*p)[6], (*p)[7], 1;
        fromFrame << 1 / s, 0, -o.x / s, 0, 1 / s, -o.y / s, 0, 0, 1;
        toFrame << st, 0, t.x, 0, st, t.y, 0, 0, 1;
        Eigen::Matrix3d h = toFrame * normalised * fromFrame;
        // h33 is the denominator at the map's own origin. Where it is 0, the stored form, which
        // takes it as 1, cannot express the transformation.
        if (!(std::abs(h(2, 2)) > 0))
            return std::nullopt;
        h /= h(2, 2);
        fit.m_parameters = {h(0, 0), h(0, 1), h(0, 2), h(1, 0), h(1, 1), h(1, 2), h(2, 0), h(2, 1)};
    } else {
        // These three stay in the result, because `Apply` must bring a point into the same u and v
        // for the polynomials, the spline and the adjustment.
        fit.m_origin = Centroid(from);
        fit.m_target = Centroid(to);
        fit.m_unit = Spread(from, fit.m_origin);
        // A single link has spread 0, which a shift allows: its case never calls `u` or `v`, the
        // only lambdas that divide by the unit.
        if (!(fit.m_unit > 0) && kind != PlanarFitKind::Shift)
            return std::nullopt;
        const auto u = [&](Eigen::Index i) { return (from[i].x - fit.m_origin.x) / fit.m_unit; };
        const auto v = [&](Eigen::Index i) { return (from[i].y - fit.m_origin.y) / fit.m_unit; };
        // The targets are centred but not scaled, so solved values are in map units and only the
        // slopes need dividing by `s` later.
        const auto toX = [&](Eigen::Index i) { return to[i].x - fit.m_target.x; };
        const auto toY = [&](Eigen::Index i) { return to[i].y - fit.m_target.y; };
        const WKSPoint o = fit.m_origin, t = fit.m_target;
        const double s = fit.m_unit;
        switch (kind) {
            // The difference of the centroids is the least-squares shift. From (0, 0), (2, 0) to
            // (5, 1), (7, 3) the centroids are (1, 0) and (6, 2), so the shift is (5, 2).
            case PlanarFitKind::Shift: fit.m_parameters = {t.x - o.x, t.y - o.y}; break;
            case PlanarFitKind::Similarity: {
                Matrix design(2 * n, 4);
                Vector observed(2 * n);
                for (Eigen::Index i = 0; i < n; ++i) {
                    // The unknowns are the two shifts, then c and d. Both rows of a link share c
                    // and d, which holds the result to a rotation with one scale.
                    design.row(2 * i) << 1, 0, u(i), -v(i);
                    design.row(2 * i + 1) << 0, 1, v(i), u(i);
                    observed[2 * i] = toX(i);
                    observed[2 * i + 1] = toY(i);
                }
                const auto p = SolveLeastSquares(design, observed);
                if (!p)
                    return std::nullopt;
                // Slopes per u become slopes per map unit, and the constants take up the origin.
                // With origin 100, unit 10, target 500, a solved slope of 20 and d = 0, c is 2 and
                // the constant 500 - 200 = 300; x = 110 then gives 520, which is 500 + 20 * 1.
                const double c = (*p)[2] / s, d = (*p)[3] / s;
                fit.m_parameters = {t.x + (*p)[0] - c * o.x + d * o.y, t.y + (*p)[1] - d * o.x - c * o.y, c, d};
                break;
            }
            case PlanarFitKind::Affine:
            case PlanarFitKind::Polynomial2:
            case PlanarFitKind::Polynomial3:
            case PlanarFitKind::ThinPlateSpline:
            case PlanarFitKind::Adjust: {
                const int order = OrderOf(kind), terms = TermCount(order);
                Matrix design(n, terms);
                Vector x(n), y(n);
                for (Eigen::Index i = 0; i < n; ++i) {
                    std::array<double, 10> row;
                    Terms(u(i), v(i), order, row.data());
                    for (int j = 0; j < terms; ++j)
                        design(i, j) = row[j];
                    x[i] = toX(i);
                    y[i] = toY(i);
                }
                // x' and y' do not share parameters, so each is solved alone against the same
                // design.
                const auto p = SolveLeastSquares(design, x), q = SolveLeastSquares(design, y);
                if (!p || !q)
                    return std::nullopt;
                // The polynomials keep their coefficients in u and v, all for x' first and then
                // all for y'; `Apply` finds the second block at the offset `terms`.
                if (order > 1) {
                    fit.m_parameters.assign(p->data(), p->data() + p->size());
                    fit.m_parameters.insert(fit.m_parameters.end(), q->data(), q->data() + q->size());
                    break;
                }
                const double b = (*p)[1] / s, c = (*p)[2] / s, e = (*q)[1] / s, f = (*q)[2] / s;
                fit.m_parameters = {t.x + (*p)[0] - b * o.x - c * o.y, b, c, t.y + (*q)[0] - e * o.x - f * o.y, e, f};
                if (kind == PlanarFitKind::Affine)
                    break;
                // Full rank does not rule out repeats: four links with two at one place can still
                // span the plane. Repeats would give the spline two equal rows and the adjustment
                // two residuals for one place.
                if (!AllFromDifferentPlaces(from))
                    return std::nullopt;
                fit.m_nodes.resize(from.size());
                for (Eigen::Index i = 0; i < n; ++i)
                    fit.m_nodes[i] = {u(i), v(i)};
                if (kind == PlanarFitKind::Adjust) {
                    // What the affine part leaves, to be spread between the links.
                    fit.m_kind = PlanarFitKind::Affine;
                    for (Eigen::Index i = 0; i < n; ++i)
                        fit.m_weights.push_back(to[i] - fit.Apply(from[i]));
                    fit.m_kind = kind;
                    break;
                }
                // The spline: [K P; P' 0] [w; a] = [t; 0], K of the radial function between the links and P their
                // rows 1, u, v.
                Matrix system = Matrix::Zero(n + 3, n + 3);
                Matrix observed = Matrix::Zero(n + 3, 2);
                for (Eigen::Index i = 0; i < n; ++i) {
                    for (Eigen::Index j = 0; j < n; ++j) {
                        const double du = u(i) - u(j), dv = v(i) - v(j);
                        system(i, j) = RadialOf(du * du + dv * dv);
                    }
                    const double row[] = {1, u(i), v(i)};
                    for (int j = 0; j < 3; ++j)
                        system(i, n + j) = system(n + j, i) = row[j];
                    observed(i, 0) = toX(i);
                    observed(i, 1) = toY(i);
                }
                // The diagonal of K is 0, since the radial function is 0 at distance 0, so
                // elimination depends on exchanging rows and columns.
                Eigen::FullPivLU<Matrix> decomposition(system);
                if (!decomposition.isInvertible())
                    return std::nullopt;
                const Matrix solution = decomposition.solve(observed);
                fit.m_weights.resize(from.size());
                for (Eigen::Index i = 0; i < n; ++i)
                    fit.m_weights[i] = {solution(i, 0), solution(i, 1)};
                // The spline has its own affine part, below the n weights in the solution, and it
                // replaces the least-squares one stored above. The weights remain in terms of u
                // and v.
                const double a0 = solution(n, 0), b0 = solution(n + 1, 0) / s, c0 = solution(n + 2, 0) / s;
                const double d0 = solution(n, 1), e0 = solution(n + 1, 1) / s, f0 = solution(n + 2, 1) / s;
                fit.m_parameters = {t.x + a0 - b0 * o.x - c0 * o.y, b0, c0, t.y + d0 - e0 * o.x - f0 * o.y, e0, f0};
                break;
            }
            case PlanarFitKind::Projective: break;
        }
    }
    // A solve can succeed and still overflow, so nothing infinite or NaN gets past this point.
    if (!std::ranges::all_of(fit.m_parameters, [](double value) { return std::isfinite(value); }) ||
        !std::ranges::all_of(fit.m_weights, IsFinite))
        return std::nullopt;

    double sum = 0;
    fit.m_residuals.reserve(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        // Measured through `Apply`, so the residuals describe what callers will get. Residuals 3
        // and 4 give an RMSE of sqrt(25 / 2), about 3.54.
        const WKSPoint moved = fit.Apply(from[i]);
        const double residual = std::hypot(moved.x - to[i].x, moved.y - to[i].y);
        fit.m_residuals.push_back(residual);
        sum += residual * residual;
    }
    fit.m_rmse = std::sqrt(sum / static_cast<double>(from.size()));
    return fit;
}

PlanarTransformation PlanarTransformation::Require(PlanarFitKind kind, std::span<const WKSPoint> from,
                                                   std::span<const WKSPoint> to, StringView name) {
    auto fit = Fit(kind, from, to);
    if (!fit)
        throw Error(
            msg::LinksRefused(name.empty() ? PlanarFitName(kind) : name, LinksRefusal(kind, from.size(), to.size())));
    return std::move(*fit);
}

// `m_kind` decides what each parameter means, so the order read in each case must match what `Fit`
// stored.
WKSPoint PlanarTransformation::Apply(WKSPoint point) const {
    const auto p = [this](size_t i) { return m_parameters[i]; };
    switch (m_kind) {
        case PlanarFitKind::Affine:
            return {p(0) + p(1) * point.x + p(2) * point.y, p(3) + p(4) * point.x + p(5) * point.y};
        case PlanarFitKind::Similarity:
            return {p(0) + p(2) * point.x - p(3) * point.y, p(1) + p(3) * point.x + p(2) * point.y};
        case PlanarFitKind::Projective: {
            const double denominator = p(6) * point.x + p(7) * point.y + 1;
            if (denominator == 0)
                return {c_nan, c_nan};
            return {(p(0) * point.x + p(1) * point.y + p(2)) / denominator,
                    (p(3) * point.x + p(4) * point.y + p(5)) / denominator};
        }
        case PlanarFitKind::Shift: return {point.x + p(0), point.y + p(1)};
        case PlanarFitKind::Polynomial2:
        case PlanarFitKind::Polynomial3: {
            const int order = OrderOf(m_kind), terms = TermCount(order);
            std::array<double, 10> values;
            Terms((point.x - m_origin.x) / m_unit, (point.y - m_origin.y) / m_unit, order, values.data());
            // The polynomials' values are offsets from the centroid of the to points, so the sum
            // starts there.
            WKSPoint moved = m_target;
            for (int i = 0; i < terms; ++i) {
                moved.x += m_parameters[i] * values[i];
                moved.y += m_parameters[terms + i] * values[i];
            }
            return moved;
        }
        case PlanarFitKind::ThinPlateSpline: {
            WKSPoint moved{p(0) + p(1) * point.x + p(2) * point.y, p(3) + p(4) * point.x + p(5) * point.y};
            // The affine part takes map coordinates, but the nodes are in u and v, so the
            // distances must be taken there.
            const double u = (point.x - m_origin.x) / m_unit, v = (point.y - m_origin.y) / m_unit;
            for (size_t i = 0; i < m_nodes.size(); ++i) {
                const double du = u - m_nodes[i].x, dv = v - m_nodes[i].y;
                moved = moved + m_weights[i] * RadialOf(du * du + dv * dv);
            }
            return moved;
        }
        case PlanarFitKind::Adjust: {
            const WKSPoint affine{p(0) + p(1) * point.x + p(2) * point.y, p(3) + p(4) * point.x + p(5) * point.y};
            const double u = (point.x - m_origin.x) / m_unit, v = (point.y - m_origin.y) / m_unit;
            WKSPoint sum;
            double weights = 0;
            for (size_t i = 0; i < m_nodes.size(); ++i) {
                const double du = u - m_nodes[i].x, dv = v - m_nodes[i].y, squared = du * du + dv * dv;
                // At a link the inverse distance would be infinite. Returning its residual whole
                // is what makes the adjustment meet the link.
                if (squared == 0)
                    return affine + m_weights[i];
                sum = sum + m_weights[i] * (1 / squared);
                weights += 1 / squared;
            }
            // Dividing by the sum makes the shares add up to 1: squared distances 1 and 4 weigh 1
            // and 0.25, so the residuals count 0.8 and 0.2.
            return affine + sum * (1 / weights);
        }
    }
    return point;
}

void PlanarTransformation::Apply(Geometry& shape) const {
    for (WKSPoint& point : shape.XY())
        point = Apply(point);
    for (Curve& curve : shape.Curves())
        curve.through = Apply(curve.through);
}

}  // namespace kessaline
