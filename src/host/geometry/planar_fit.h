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
    /// x' = a + b x + c y, y' = d + e x + f y: 6 parameters, at least 3 links not on one line (POLYORDER1).
    Affine,
    /// Rotation, one scale and a shift, x' = a + c x - d y, y' = b + d x + c y: 4 parameters, at least 2 links
    /// from two places (POLYSIMILARITY).
    Similarity,
    /// x' = (a x + b y + c) / (g x + h y + 1), y' = (d x + e y + f) / (g x + h y + 1): 8 parameters, at least 4 links
    /// of which no 3 lie on one line (PROJECTIVE).
    Projective,
    /// A shift, x' = x + a, y' = y + b: 2 parameters, at least 1 link (POLYORDER0).
    Shift,
    /// Polynomials of the second order in x and y: 12 parameters, at least 6 links not on one conic (POLYORDER2).
    Polynomial2,
    /// Polynomials of the third order: 20 parameters, at least 10 links not on one cubic (POLYORDER3).
    Polynomial3,
    /// The thin plate spline through the links: an affine part and one weight per link for each coordinate, at
    /// least 3 links not on one line, no two from one place (SPLINE).
    ThinPlateSpline,
    /// The affine fit, with its residuals spread between the links by inverse squared distance, so that every link
    /// is met: at least 3 links not on one line, no two from one place (ADJUST).
    Adjust,
};

/// "Affine", "Similarity", "Projective", "Shift", "Second order polynomial", "Third order polynomial", "Spline" or
/// "Adjust".
StringView PlanarFitName(PlanarFitKind kind);
/// 3, 2, 4, 1, 6, 10, 3 and 3.
int LeastLinkCount(PlanarFitKind kind);

/// Why links give no fit of the kind: that they are fewer than it needs, or, when they are enough, what they must
/// not be, such as "no three of their from points may lie on one line".
String LinksRefusal(PlanarFitKind kind, size_t from, size_t to);

/// The keywords of the kinds, in any case: POLYORDER0, POLYSIMILARITY, POLYORDER1, POLYORDER2, POLYORDER3, ADJUST,
/// SPLINE, PROJECTIVE. Any other text, the empty one included, is POLYORDER1, the affine kind.
PlanarFitKind PlanarFitOfKeyword(StringView keyword);
StringView KeywordOf(PlanarFitKind kind);

/// A planar transformation fitted to links, each from where a place is to where it belongs.
///
/// Its guarantees, each tested under its name:
/// - Least squares: the parameters of the affine, similarity, shift and polynomial kinds minimise the sum of the
///   squared differences between the moved from points and the to points, over all links; for the projective kind,
///   of the equations made linear by multiplying with the denominator (h33 = 1), written in both point sets' offsets
///   from their centroids in units of their spread. They agree with an independent solution of the same system to
///   1e-9, relative.
/// - Exact where it can be: links that a transformation of the kind maps exactly are reproduced to rounding, and a
///   polynomial of a lower order is reproduced by one of a higher order.
/// - Interpolating: the spline and the adjustment meet every link, so their residuals are 0 to rounding. The spline
///   of links that an affine transformation maps exactly is that affine transformation, everywhere; it is the
///   interpolant of least bending energy, the solution of its linear system.
/// - Residuals: the residual of a link is |T(from) - to|, and the RMSE is sqrt(sum r^2 / n) over all n links.
/// - Degenerate links are refused: too few links for the kind, lists of unequal length, or links whose from points
///   leave the system without a single solution (all on one line for the affine kind and those built on it, all at
///   one place for the similarity, two from one place for the interpolating kinds), give no fit; `Require` throws
///   the numbered error instead, which names the least count where the links are too few and otherwise says what the
///   links must not be.
/// - Invariant to where the data lie: every kind is solved about the links' centroid in units of their spread, so
///   coordinates of millions of units lose no digits, and links that fix a transformation near 0 fix it anywhere.
class PlanarTransformation {
public:
    /// The fit, or none when the links are too few or degenerate, or when `from` and `to` differ in size.
    static std::optional<PlanarTransformation> Fit(PlanarFitKind kind, std::span<const WKSPoint> from,
                                                   std::span<const WKSPoint> to);
    /// The fit, or an `Error` with message 1598 naming `name` (the kind's name when empty) and `LinksRefusal`.
    static PlanarTransformation Require(PlanarFitKind kind, std::span<const WKSPoint> from,
                                        std::span<const WKSPoint> to, StringView name = {});

    PlanarFitKind Kind() const { return m_kind; }
    /// a to h as in `PlanarFitKind` for the affine (6), similarity (4), projective (8) and shift (2) kinds. For the
    /// polynomials, the coefficients of the terms 1, u, v, u^2, u v, v^2, u^3, u^2 v, u v^2, v^3 (as far as the order
    /// goes) for x' then for y', where u and v are the from point's offsets from the links' centroid in units of
    /// their spread, and x' and y' offsets from the centroid of the to points. For the spline and the adjustment,
    /// the affine part in the affine kind's order.
    std::span<const double> Parameters() const { return m_parameters; }
    size_t ParameterCount() const { return m_parameters.size(); }

    /// The point moved. Under a projective transformation a point on its vanishing line has no image: NaN.
    WKSPoint Apply(WKSPoint point) const;
    /// Moves every vertex of a shape in place, and the points that arcs pass through, so that an arc stays an arc
    /// through its moved ends and middle.
    void Apply(Geometry& shape) const;

    /// One per link, in the links' order.
    std::span<const double> Residuals() const { return m_residuals; }
    double Rmse() const { return m_rmse; }

private:
    PlanarTransformation() = default;

    PlanarFitKind m_kind{};
    std::vector<double> m_parameters;
    /// Where the fits about the centroid are solved: u = (x - origin) / unit, and x' = target + the fitted value.
    WKSPoint m_origin, m_target;
    double m_unit = 1;
    /// The spline's and the adjustment's links, in u and v, with a weight or a residual for x' and for y' each.
    std::vector<WKSPoint> m_nodes;
    std::vector<WKSPoint> m_weights;
    std::vector<double> m_residuals;
    double m_rmse = 0;
};

}  // namespace kessaline
