#pragma once

#include <span>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// The circle that fits points best in the algebraic least-squares sense: it minimises the sum of
/// (|p - centre|² - radius²)², which a linear system of three unknowns solves.
///
/// Guarantees:
/// - Points on a circle give that circle, with an error of 0 to rounding.
/// - `error` is the root mean square of the radial residuals |p - centre| - radius.
/// - Fewer than three points, or points on one line, give an invalid circle: radius 0, an empty (NaN) centre and the
///   largest error, which no valid circle exceeds.
struct CircleFit {
    WKSPoint centre{c_nan, c_nan};
    double radius = 0;
    double error = std::numeric_limits<double>::max();

    bool IsValid() const { return radius != 0 && IsFinite(centre); }

    static CircleFit Fit(std::span<const WKSPoint> points);
};

}  // namespace kessaline
