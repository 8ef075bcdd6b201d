#include "host/geometry/line_projection.h"

#include "platform/error.h"

namespace kessaline {
namespace {

struct Foot {
    WKSPoint point;
    double along = 0;
    double distance = c_infinity;
    WKSPoint direction;
};

/// The nearest place to `point` on the segment from `a` to `b`, whose start lies `start` along the line. A side
/// that is open runs on beyond that end.
Foot FootOnSegment(WKSPoint a, WKSPoint b, WKSPoint point, double start, bool openBefore, bool openAfter) {
    const WKSPoint d = b - a;
    const double length = std::sqrt(Dot(d, d));
    double t = Dot(point - a, d) / (length * length);
    if (!openBefore)
        t = std::max(t, 0.0);
    if (!openAfter)
        t = std::min(t, 1.0);
    const WKSPoint foot = t == 0 ? a : t == 1 ? b : a + d * t;
    return {foot, start + t * length, Distance(point, foot), d};
}

}  // namespace

LineProjection ProjectOnLine(std::span<const WKSPoint> vertices, WKSPoint point, LineExtension extension,
                             double tolerance) {
    if (vertices.empty())
        throw Error(String("A point cannot be projected on a line without vertices."), E_INVALIDARG);
    std::vector<size_t> segments;  // starts of the segments of non-zero length
    for (size_t i = 0; i + 1 < vertices.size(); ++i) {
        if (vertices[i] != vertices[i + 1])
            segments.push_back(i);
    }
    if (segments.empty())
        return {vertices.front(), 0, 0, Distance(point, vertices.front()), false};

    const bool extend = extension != LineExtension::None;
    Foot best;
    double length = 0;
    std::vector<double> starts(vertices.size(), 0);
    for (size_t i = 0; i + 1 < vertices.size(); ++i)
        starts[i + 1] = starts[i] + Distance(vertices[i], vertices[i + 1]);
    length = starts.back();
    const auto footOn = [&](size_t k) {
        const size_t i = segments[k];
        return FootOnSegment(vertices[i], vertices[i + 1], point, starts[i], extend && k == 0,
                             extend && k + 1 == segments.size());
    };
    for (size_t k = 0; k < segments.size(); ++k) {
        const Foot foot = footOn(k);
        if (foot.distance < best.distance)
            best = foot;
    }
    for (size_t k = 0; tolerance > 0 && k < segments.size(); ++k) {
        const Foot foot = footOn(k);
        if (foot.distance <= best.distance + tolerance) {
            best = foot;
            break;
        }
    }
    const bool right = Cross(best.direction, point - best.point) < 0 && best.distance > 0;
    return {best.point, best.along, length > 0 ? best.along / length : 0, best.distance, right};
}

namespace {

using Interval = std::pair<double, double>;

/// Where a + t (b - a), for t in [0, 1], lies within `r` of the point c; none when nowhere.
std::optional<Interval> WithinOfPoint(WKSPoint a, WKSPoint b, WKSPoint c, double r) {
    const WKSPoint d = b - a, f = a - c;
    const double qa = d.x * d.x + d.y * d.y, qb = 2 * (f.x * d.x + f.y * d.y), qc = f.x * f.x + f.y * f.y - r * r;
    if (qa == 0)
        return qc <= 0 ? std::optional(Interval{0, 1}) : std::nullopt;
    const double discriminant = qb * qb - 4 * qa * qc;
    if (discriminant < 0)
        return std::nullopt;
    const double root = std::sqrt(discriminant);
    const double t0 = std::max(0.0, (-qb - root) / (2 * qa)), t1 = std::min(1.0, (-qb + root) / (2 * qa));
    return t0 <= t1 ? std::optional(Interval{t0, t1}) : std::nullopt;
}

/// Where a + t (b - a) lies within `r` of the segment c-e: the segment's buffer is convex, so this is one interval,
/// the hull of those within the band along the segment and within the two end circles.
std::optional<Interval> WithinOfSegment(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint e, double r) {
    std::optional<Interval> hull;
    const auto include = [&](std::optional<Interval> part) {
        if (part)
            hull = hull ? Interval{std::min(hull->first, part->first), std::max(hull->second, part->second)} : *part;
    };
    include(WithinOfPoint(a, b, c, r));
    include(WithinOfPoint(a, b, e, r));
    const WKSPoint axis = e - c;
    const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y);
    if (length > 0) {
        const WKSPoint unit = axis * (1 / length), d = b - a, f = a - c;
        // Along the segment u(t) = u0 + u1 t, across it w(t) = w0 + w1 t; the band is 0 <= u <= length, |w| <= r.
        const double u0 = f.x * unit.x + f.y * unit.y, u1 = d.x * unit.x + d.y * unit.y;
        const double w0 = f.x * unit.y - f.y * unit.x, w1 = d.x * unit.y - d.y * unit.x;
        double lo = 0, hi = 1;
        const auto limit = [&](double v0, double v1, double from, double to) {
            if (v1 == 0) {
                if (v0 < from || v0 > to)
                    lo = 1, hi = 0;
                return;
            }
            double t0 = (from - v0) / v1, t1 = (to - v0) / v1;
            if (t0 > t1)
                std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        };
        limit(u0, u1, 0, length);
        limit(w0, w1, -r, r);
        if (lo <= hi)
            include(Interval{lo, hi});
    }
    return hull;
}

}  // namespace

double LengthWithinDistance(std::span<const WKSPoint> line, std::span<const WKSPoint> other, double distance) {
    if (line.size() < 2 || other.size() < 2 || distance < 0)
        return 0;
    double within = 0;
    std::vector<Interval> parts;
    for (size_t i = 1; i < line.size(); ++i) {
        const WKSPoint a = line[i - 1], b = line[i];
        const double minX = std::min(a.x, b.x) - distance, maxX = std::max(a.x, b.x) + distance;
        const double minY = std::min(a.y, b.y) - distance, maxY = std::max(a.y, b.y) + distance;
        parts.clear();
        for (size_t j = 1; j < other.size(); ++j) {
            const WKSPoint c = other[j - 1], e = other[j];
            if (std::max(c.x, e.x) < minX || std::min(c.x, e.x) > maxX || std::max(c.y, e.y) < minY ||
                std::min(c.y, e.y) > maxY)
                continue;
            if (const std::optional<Interval> part = WithinOfSegment(a, b, c, e, distance))
                parts.push_back(*part);
        }
        std::ranges::sort(parts);
        double covered = 0, end = -1;
        for (const auto& [from, to] : parts) {
            if (from > end) {
                covered += to - from;
                end = to;
            } else if (to > end) {
                covered += to - end;
                end = to;
            }
        }
        within += covered * Distance(a, b);
    }
    return within;
}

}  // namespace kessaline
