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

LineProjection ProjectOnLine(std::span<const WKSPoint> vertices, WKSPoint point, LineExtension extension) {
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
    double start = 0, length = 0;
    std::vector<double> starts(vertices.size(), 0);
    for (size_t i = 0; i + 1 < vertices.size(); ++i)
        starts[i + 1] = starts[i] + Distance(vertices[i], vertices[i + 1]);
    length = starts.back();
    for (size_t k = 0; k < segments.size(); ++k) {
        const size_t i = segments[k];
        start = starts[i];
        const Foot foot = FootOnSegment(vertices[i], vertices[i + 1], point, start, extend && k == 0,
                                        extend && k + 1 == segments.size());
        if (foot.distance < best.distance)
            best = foot;
    }
    const bool right = Cross(best.direction, point - best.point) < 0 && best.distance > 0;
    return {best.point, best.along, length > 0 ? best.along / length : 0, best.distance, right};
}

}  // namespace kessaline
