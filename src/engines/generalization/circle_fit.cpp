/*
 * Solves a least-squares circle as a 3×3 normal system by Cramer's rule, in a frame centred on the
 * mean of the points and divided by their largest offset. Centre and radius are then carried back,
 * and the radial error is measured on the points as given. An early return hands back the default,
 * invalid circle.
 */
#include "engines/generalization/circle_fit.h"

#include <array>

namespace kessaline {
namespace {

double Determinant(const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

CircleFit CircleFit::Fit(std::span<const WKSPoint> points) {
    if (points.size() < 3)
        return {};
    // Centred and scaled to about one unit, so that the system is well conditioned whatever the coordinates.
    WKSPoint mean{0, 0};
    for (const WKSPoint point : points)
        mean = mean + point;
    mean = mean * (1.0 / static_cast<double>(points.size()));
    double scale = 0;
    for (const WKSPoint point : points)
        scale = std::max({scale, std::abs(point.x - mean.x), std::abs(point.y - mean.y)});
    // Coinciding points give a scale of 0, by which the next loop would divide.
    if (!(scale > 0) || !std::isfinite(scale))
        return {};

    // x² + y² + D x + E y + F = 0, in the scaled frame.
    std::array<std::array<double, 3>, 3> normal{};
    std::array<double, 3> right{};
    for (const WKSPoint point : points) {
        const WKSPoint p = (point - mean) * (1 / scale);
        const std::array<double, 3> row{p.x, p.y, 1};
        const double target = -(p.x * p.x + p.y * p.y);
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c)
                normal[r][c] += row[r] * row[c];
            right[r] += row[r] * target;
        }
    }
    const double determinant = Determinant(normal);
    // Each entry sums one term per point, so the determinant grows with the cube of the count, and
    // so does the threshold.
    if (std::abs(determinant) < 1e-12 * static_cast<double>(points.size() * points.size() * points.size()))
        return {};
    std::array<double, 3> solution{};
    for (size_t unknown = 0; unknown < 3; ++unknown) {
        auto replaced = normal;
        for (size_t r = 0; r < 3; ++r)
            replaced[r][unknown] = right[r];
        solution[unknown] = Determinant(replaced) / determinant;
    }
    // Completing the squares gives centre (-D/2, -E/2) and radius² = centre² - F: D = -2, E = 0, F
    // = 0 gives centre (1, 0) and radius 1.
    const WKSPoint centre{-solution[0] / 2, -solution[1] / 2};
    const double squared = centre.x * centre.x + centre.y * centre.y - solution[2];
    if (!(squared > 0))
        return {};

    CircleFit circle;
    circle.centre = centre * scale + mean;
    circle.radius = std::sqrt(squared) * scale;
    double sum = 0;
    for (const WKSPoint point : points) {
        const double residual = Distance(point, circle.centre) - circle.radius;
        sum += residual * residual;
    }
    circle.error = std::sqrt(sum / static_cast<double>(points.size()));
    return circle;
}

}  // namespace kessaline
