#include "host/geometry/planar_fit.h"

#include <Eigen/Dense>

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
    Vector scale(design.cols());
    for (Eigen::Index column = 0; column < design.cols(); ++column) {
        const double norm = design.col(column).norm();
        if (norm == 0 || !std::isfinite(norm))
            return std::nullopt;
        scale[column] = 1 / norm;
        design.col(column) *= scale[column];
    }
    Eigen::ColPivHouseholderQR<Matrix> decomposition(design);
    decomposition.setThreshold(c_rankThreshold);
    if (decomposition.rank() < design.cols())
        return std::nullopt;
    Vector solution = decomposition.solve(observed);
    return Vector(solution.cwiseProduct(scale));
}

WKSPoint Centroid(std::span<const WKSPoint> points) {
    WKSPoint sum;
    for (const WKSPoint& point : points)
        sum = sum + point;
    return sum * (1.0 / static_cast<double>(points.size()));
}

/// The root mean square distance of the points from their centroid: the unit in which the fits about the centroid
/// are solved.
double Spread(std::span<const WKSPoint> points, WKSPoint centroid) {
    double sum = 0;
    for (const WKSPoint& point : points)
        sum += (point.x - centroid.x) * (point.x - centroid.x) + (point.y - centroid.y) * (point.y - centroid.y);
    return std::sqrt(sum / static_cast<double>(points.size()));
}

std::optional<std::array<double, 8>> FitAffine(std::span<const WKSPoint> from, std::span<const WKSPoint> to) {
    const WKSPoint origin = Centroid(from), shift = Centroid(to);
    const double unit = Spread(from, origin);
    if (!(unit > 0))
        return std::nullopt;
    const auto n = static_cast<Eigen::Index>(from.size());
    Matrix design(n, 3);
    Vector x(n), y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        design.row(i) << 1, (from[i].x - origin.x) / unit, (from[i].y - origin.y) / unit;
        x[i] = to[i].x - shift.x;
        y[i] = to[i].y - shift.y;
    }
    const auto p = SolveLeastSquares(design, x), q = SolveLeastSquares(design, y);
    if (!p || !q)
        return std::nullopt;
    const double b = (*p)[1] / unit, c = (*p)[2] / unit, e = (*q)[1] / unit, f = (*q)[2] / unit;
    return std::array<double, 8>{shift.x + (*p)[0] - b * origin.x - c * origin.y, b, c,
                                 shift.y + (*q)[0] - e * origin.x - f * origin.y, e, f};
}

std::optional<std::array<double, 8>> FitSimilarity(std::span<const WKSPoint> from, std::span<const WKSPoint> to) {
    const WKSPoint origin = Centroid(from), shift = Centroid(to);
    const double unit = Spread(from, origin);
    if (!(unit > 0))
        return std::nullopt;
    const auto n = static_cast<Eigen::Index>(from.size());
    Matrix design(2 * n, 4);
    Vector observed(2 * n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double u = (from[i].x - origin.x) / unit, v = (from[i].y - origin.y) / unit;
        design.row(2 * i) << 1, 0, u, -v;
        design.row(2 * i + 1) << 0, 1, v, u;
        observed[2 * i] = to[i].x - shift.x;
        observed[2 * i + 1] = to[i].y - shift.y;
    }
    const auto p = SolveLeastSquares(design, observed);
    if (!p)
        return std::nullopt;
    const double c = (*p)[2] / unit, d = (*p)[3] / unit;
    return std::array<double, 8>{shift.x + (*p)[0] - c * origin.x + d * origin.y,
                                 shift.y + (*p)[1] - d * origin.x - c * origin.y, c, d};
}

/// The equations multiplied by the denominator, so that they are linear in the 8 parameters. Moving the origin
/// would change which solution is least, so the links are taken as they are.
std::optional<std::array<double, 8>> FitProjective(std::span<const WKSPoint> from, std::span<const WKSPoint> to) {
    const auto n = static_cast<Eigen::Index>(from.size());
    Matrix design(2 * n, 8);
    Vector observed(2 * n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double x = from[i].x, y = from[i].y, xt = to[i].x, yt = to[i].y;
        design.row(2 * i) << x, y, 1, 0, 0, 0, -x * xt, -y * xt;
        design.row(2 * i + 1) << 0, 0, 0, x, y, 1, -x * yt, -y * yt;
        observed[2 * i] = xt;
        observed[2 * i + 1] = yt;
    }
    const auto p = SolveLeastSquares(design, observed);
    if (!p)
        return std::nullopt;
    std::array<double, 8> parameters;
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i] = (*p)[static_cast<Eigen::Index>(i)];
    return parameters;
}

}  // namespace

StringView PlanarFitName(PlanarFitKind kind) {
    switch (kind) {
        case PlanarFitKind::Affine: return "Affine";
        case PlanarFitKind::Similarity: return "Similarity";
        case PlanarFitKind::Projective: return "Projective";
    }
    return {};
}

int LeastLinkCount(PlanarFitKind kind) {
    switch (kind) {
        case PlanarFitKind::Affine: return 3;
        case PlanarFitKind::Similarity: return 2;
        case PlanarFitKind::Projective: return 4;
    }
    return 0;
}

std::optional<PlanarTransformation> PlanarTransformation::Fit(PlanarFitKind kind, std::span<const WKSPoint> from,
                                                              std::span<const WKSPoint> to) {
    if (from.size() != to.size())
        throw Error("A fit needs as many to points as from points.", E_INVALIDARG);
    if (std::ssize(from) < LeastLinkCount(kind) || !std::ranges::all_of(from, IsFinite) ||
        !std::ranges::all_of(to, IsFinite))
        return std::nullopt;
    const auto parameters = kind == PlanarFitKind::Affine       ? FitAffine(from, to)
                            : kind == PlanarFitKind::Similarity ? FitSimilarity(from, to)
                                                                : FitProjective(from, to);
    if (!parameters || !std::ranges::all_of(*parameters, [](double value) { return std::isfinite(value); }))
        return std::nullopt;

    PlanarTransformation fit(kind, *parameters);
    double sum = 0;
    fit.m_residuals.reserve(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        const WKSPoint moved = fit.Apply(from[i]);
        const double residual = std::hypot(moved.x - to[i].x, moved.y - to[i].y);
        fit.m_residuals.push_back(residual);
        sum += residual * residual;
    }
    fit.m_rmse = std::sqrt(sum / static_cast<double>(from.size()));
    return fit;
}

size_t PlanarTransformation::ParameterCount() const {
    switch (m_kind) {
        case PlanarFitKind::Affine: return 6;
        case PlanarFitKind::Similarity: return 4;
        case PlanarFitKind::Projective: return 8;
    }
    return 0;
}

WKSPoint PlanarTransformation::Apply(WKSPoint point) const {
    const auto& [a, b, c, d, e, f, g, h] = m_parameters;
    switch (m_kind) {
        case PlanarFitKind::Affine: return {a + b * point.x + c * point.y, d + e * point.x + f * point.y};
        case PlanarFitKind::Similarity: return {a + c * point.x - d * point.y, b + d * point.x + c * point.y};
        case PlanarFitKind::Projective: {
            const double denominator = g * point.x + h * point.y + 1;
            if (denominator == 0)
                return {c_nan, c_nan};
            return {(a * point.x + b * point.y + c) / denominator, (d * point.x + e * point.y + f) / denominator};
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
