#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "host/geometry/geometry.h"
#include "platform/string.h"

namespace kessaline {

/// The kinds of planar transformation that can be fitted to links, with the number of their parameters.
enum class PlanarFitKind {
    /// x' = a + b x + c y, y' = d + e x + f y: 6 parameters, at least 3 links not on one line.
    Affine,
    /// Rotation, one scale and a shift, x' = a + c x - d y, y' = b + d x + c y: 4 parameters, at least 2 links
    /// from two places.
    Similarity,
    /// x' = (a x + b y + c) / (g x + h y + 1), y' = (d x + e y + f) / (g x + h y + 1): 8 parameters, at least 4 links
    /// of which no 3 lie on one line.
    Projective,
};

/// "Affine", "Similarity" or "Projective".
StringView PlanarFitName(PlanarFitKind kind);
/// 3, 2 or 4.
int LeastLinkCount(PlanarFitKind kind);

/// A planar transformation fitted by least squares to links, each from where a place is to where it belongs.
///
/// Its guarantees, each tested under its name:
/// - Least squares: the parameters minimise the sum of the squared differences between the moved from points and
///   the to points, over all links; for the projective kind, of the equations made linear by multiplying with the
///   denominator (h33 = 1). They agree with an independent solution of the same system to 1e-9, relative.
/// - Exact where it can be: links that a transformation of the kind maps exactly are reproduced to rounding.
/// - Residuals: the residual of a link is |T(from) - to|, and the RMSE is sqrt(sum r^2 / n) over all n links.
/// - Degenerate links are refused: too few links, or links whose from points leave the system without a single
///   solution (all on one line for the affine kind, all at one place for the similarity), give no fit.
/// - Invariant to where the data lie: the affine and similarity fits are solved about the links' centroid, so
///   coordinates of millions of units lose no digits.
class PlanarTransformation {
public:
    /// The fit, or none when the links are too few or degenerate. `from` and `to` have the same size.
    static std::optional<PlanarTransformation> Fit(PlanarFitKind kind, std::span<const WKSPoint> from,
                                                   std::span<const WKSPoint> to);

    PlanarFitKind Kind() const { return m_kind; }
    /// a to h as in `PlanarFitKind`; the projective kind uses all 8, the affine 6, the similarity 4.
    std::span<const double> Parameters() const { return {m_parameters.data(), ParameterCount()}; }
    size_t ParameterCount() const;

    /// The point moved. Under a projective transformation a point on its vanishing line has no image: NaN.
    WKSPoint Apply(WKSPoint point) const;
    /// Moves every vertex of a shape in place, and the points that arcs pass through, so that an arc stays an arc
    /// through its moved ends and middle.
    void Apply(Geometry& shape) const;

    /// One per link, in the links' order.
    std::span<const double> Residuals() const { return m_residuals; }
    double Rmse() const { return m_rmse; }

private:
    PlanarTransformation(PlanarFitKind kind, const std::array<double, 8>& parameters)
        : m_kind(kind), m_parameters(parameters) {}

    PlanarFitKind m_kind;
    std::array<double, 8> m_parameters;
    std::vector<double> m_residuals;
    double m_rmse = 0;
};

}  // namespace kessaline
