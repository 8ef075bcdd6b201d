/*
 * Turns three points into a centre, radius, start angle and signed sweep, from which points,
 * shares and the envelope are then computed. The sign of the sweep carries the direction, so
 * `ShareAt` must measure angles the way the arc runs.
 */
#include "host/geometry/circular_arc.h"

#include <numbers>

namespace kessaline {
namespace {

constexpr double c_fullTurn = 2 * std::numbers::pi;

double AngleOf(WKSPoint direction) {
    return std::atan2(direction.y, direction.x);
}

double WithinOneTurn(double angle) {
    // Rounding down brings negative angles up: -pi / 2 becomes 3 pi / 2.
    return angle - c_fullTurn * std::floor(angle / c_fullTurn);
}

}  // namespace

std::optional<CircularArc> CircularArc::Through(WKSPoint start, WKSPoint through, WKSPoint end) {
    const WKSPoint a = through - start, b = end - start;
    if (start == end && start != through)
        return CircularArc{start + a * 0.5, Distance(start, through) / 2, AngleOf(start - through), -c_fullTurn};

    // Flatter than this, the centre is so far away that the chord is the better description.
    const double turn = Cross(a, b);
    // The bound is on the sine of the angle at the start, whatever the arc's size. Coinciding
    // points and NaN fail it too.
    if (!(std::abs(turn) > 1e-9 * std::sqrt(Dot(a, a) * Dot(b, b))))
        return std::nullopt;
    const WKSPoint toCenter = CircumcenterOffset(a, b);
    const double startAngle = AngleOf(toCenter * -1), endAngle = AngleOf(b - toCenter);
    const double sweep = turn > 0 ? WithinOneTurn(endAngle - startAngle) : -WithinOneTurn(startAngle - endAngle);
    return CircularArc{start + toCenter, std::hypot(toCenter.x, toCenter.y), startAngle, sweep};
}

WKSPoint CircularArc::PointAt(double t) const {
    const double angle = startAngle + sweep * t;
    return center + WKSPoint{std::cos(angle), std::sin(angle)} * radius;
}

double CircularArc::ShareAt(double angle) const {
    return WithinOneTurn(sweep > 0 ? angle - startAngle : startAngle - angle) / std::abs(sweep);
}

WKSEnvelope CircularArc::Envelope() const {
    WKSEnvelope envelope;
    envelope.Include(PointAt(0));
    envelope.Include(PointAt(1));
    for (WKSPoint direction : {WKSPoint{1, 0}, WKSPoint{0, 1}, WKSPoint{-1, 0}, WKSPoint{0, -1}}) {
        // Extremes lie at the ends or where the circle meets an axis direction. A quarter from 0
        // to pi / 2 has shares 0, 1, 2 and 3 here, so the last two are left out.
        if (ShareAt(AngleOf(direction)) <= 1)
            envelope.Include(center + direction * radius);
    }
    return envelope;
}

}  // namespace kessaline
