#include "host/geometry/curve_points.h"

#include <cmath>
#include <numbers>

namespace kessaline {
namespace {

constexpr double c_step = std::numbers::pi / 360;

/// The angle between the directions of two pieces, 0 where either has no length.
double Turn(WKSPoint a, WKSPoint b) {
    return Dot(a, a) > 0 && Dot(b, b) > 0 ? std::abs(std::atan2(Cross(a, b), Dot(a, b))) : 0;
}

WKSPoint BezierAt(WKSPoint p0, WKSPoint p1, WKSPoint p2, WKSPoint p3, double t) {
    const double u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

}  // namespace

EllipticArc EllipticArc::From(WKSPoint start, WKSPoint end, WKSPoint center, double semiMajor, double ratio,
                              double rotation, bool clockwise, bool whole) {
    EllipticArc arc{.center = center, .semiMajor = semiMajor, .ratio = ratio, .rotation = rotation};
    const double c = std::cos(rotation), s = std::sin(rotation);
    const auto parameter = [&](WKSPoint point) {
        const WKSPoint offset = point - center;
        return std::atan2((-s * offset.x + c * offset.y) / ratio, c * offset.x + s * offset.y);
    };
    arc.startParameter = parameter(start);
    constexpr double c_turn = 2 * std::numbers::pi;
    double sweep = std::fmod(parameter(end) - arc.startParameter, c_turn);
    if (clockwise ? sweep > 0 : sweep < 0)
        sweep += clockwise ? -c_turn : c_turn;
    if (start == end)
        sweep = whole ? (clockwise ? -c_turn : c_turn) : 0;
    arc.sweep = sweep;
    return arc;
}

WKSPoint EllipticArc::PointAt(double t) const {
    const double angle = startParameter + sweep * t, x = semiMajor * std::cos(angle),
                 y = semiMajor * ratio * std::sin(angle), c = std::cos(rotation), s = std::sin(rotation);
    return {center.x + c * x - s * y, center.y + s * x + c * y};
}

std::vector<WKSPoint> EllipticArc::InnerPoints() const {
    // Where the ellipse is flattest its direction turns 1 / ratio times as fast as its parameter (or ratio times).
    const double step = c_step * std::min(ratio, 1 / ratio);
    const double pieces = std::min(std::ceil(std::abs(sweep) / step * (1 - 1e-12)), 1e6);
    std::vector<WKSPoint> points;
    for (double i = 1; i < pieces; ++i)
        points.push_back(PointAt(i / pieces));
    return points;
}

std::vector<WKSPoint> BezierInnerPoints(WKSPoint p0, WKSPoint p1, WKSPoint p2, WKSPoint p3) {
    std::vector<WKSPoint> points;
    // Halves each stretch until its two halves turn by no more than the step, from eight stretches, so that a curve
    // that bends both ways is not taken for a straight one.
    const auto split = [&](auto& self, double from, WKSPoint a, double to, WKSPoint b, int depth) -> void {
        const double middle = (from + to) / 2;
        const WKSPoint m = BezierAt(p0, p1, p2, p3, middle);
        if (depth >= 3 && (depth >= 24 || Turn(m - a, b - m) <= c_step / 2))
            return;
        self(self, from, a, middle, m, depth + 1);
        points.push_back(m);
        self(self, middle, m, to, b, depth + 1);
    };
    split(split, 0, p0, 1, p3, 0);
    return points;
}

}  // namespace kessaline
