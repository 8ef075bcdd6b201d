/*
 * Gathers candidate points first and judges them after: those where the unbounded lines or circles
 * meet, then the two ends of the second segment. Each is moved to its nearest place on the second
 * and kept if the first passes within the tolerance, so the helpers may return points that lie off
 * either segment. A crossing at an end of the second can be listed twice.
 */
#include "host/geometry/contacts.h"

namespace kessaline {
namespace {

using Points = std::vector<WKSPoint>;

Points LineMeetsLine(const Segment& a, const Segment& b) {
    const WKSPoint u = a.to.XY() - a.from.XY(), v = b.to.XY() - b.from.XY();
    // The test is relative, against the sine of the angle between the lines, and negated so that a
    // segment without length counts as parallel too.
    if (!(std::abs(Cross(u, v)) > 1e-12 * a.Length() * b.Length()))
        return {};
    return {a.from.XY() + u * (Cross(b.from.XY() - a.from.XY(), v) / Cross(u, v))};
}

/// The ends of a circle's chord, given by its middle and its direction.
Points ChordEnds(const CircularArc& circle, WKSPoint middle, WKSPoint direction) {
    // Where the carriers miss each other the root is held at 0, so both ends fall on `middle`.
    const double half =
        std::sqrt(std::max(circle.radius * circle.radius - SquaredDistance(middle, circle.center), 0.0));
    return {middle - direction * half, middle + direction * half};
}

Points LineMeetsCircle(const Segment& line, const CircularArc& circle) {
    const WKSPoint direction = line.DirectionAt(0);
    return ChordEnds(circle, line.from.XY() + direction * Dot(circle.center - line.from.XY(), direction), direction);
}

Points CircleMeetsCircle(const CircularArc& a, const CircularArc& b, double tolerance) {
    const double apart = Distance(a.center, b.center);
    if (apart <= tolerance)
        return {};
    const WKSPoint axis = (b.center - a.center) * (1 / apart);
    // With radii of 5 and centres 6 apart this is 36 / 12 = 3, and the half chord is 4.
    const double toChord = (apart * apart + a.radius * a.radius - b.radius * b.radius) / (2 * apart);
    return ChordEnds(a, a.center + axis * toChord, {-axis.y, axis.x});
}

/// Where the whole lines or circles meet, or come nearest if they do not.
Points CarriersMeet(const Segment& a, const Segment& b, double tolerance) {
    if (a.arc && b.arc)
        return CircleMeetsCircle(*a.arc, *b.arc, tolerance);
    if (a.arc || b.arc)
        return a.arc ? LineMeetsCircle(b, *a.arc) : LineMeetsCircle(a, *b.arc);
    return LineMeetsLine(a, b);
}

}  // namespace

std::vector<Contact> Contacts(const Segment& first, const Segment& second, double tolerance) {
    std::vector<Contact> contacts;
    const auto addIfOnFirst = [&](double shareOfSecond) {
        const WKSPoint point = second.At(shareOfSecond).XY();
        const double share = first.NearestShare(point);
        if (Distance(first.At(share).XY(), point) <= tolerance)
            contacts.push_back({share, shareOfSecond});
    };
    for (WKSPoint point : CarriersMeet(first, second, tolerance))
        addIfOnFirst(second.NearestShare(point));
    addIfOnFirst(0);
    addIfOnFirst(1);
    return contacts;
}

}  // namespace kessaline
