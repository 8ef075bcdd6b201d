#include "host/geometry/buffer/detail/offset_curve.h"

#include <numbers>

namespace kessaline::buffer {

Path DistinctPoints(std::span<const WKSPoint> points) {
    Path path;
    path.reserve(points.size());
    for (WKSPoint point : points) {
        if (IsFinite(point) && (path.empty() || point != path.back()))
            path.push_back(point);
    }
    return path;
}

void OffsetCurve::Add(WKSPoint point) {
    if (m_points.empty() || point != m_points.back())
        m_points.push_back(point);
}

void OffsetCurve::AddArc(WKSPoint center, WKSPoint direction, double sweep) {
    // The allowance keeps a whole number of steps from becoming one more through rounding.
    const int steps = static_cast<int>(std::ceil(sweep / (2 * std::numbers::pi) * m_style.verticesPerCircle - 1e-9));
    if (steps < 2)
        return;
    const double cosine = std::cos(sweep / steps), sine = std::sin(sweep / steps);
    for (int step = 1; step < steps; ++step) {
        direction = direction * cosine - LeftOf(direction) * sine;
        Add(center + direction * m_distance);
    }
}

void OffsetCurve::AddLeftOfLine(const Path& path) {
    Add(path.front() + LeftOf(DirectionOf(path[0], path[1])) * m_distance);
    for (size_t i = 1; i + 1 < path.size(); ++i)
        AddJoin(path[i - 1], path[i], path[i + 1]);
    Add(path.back() + LeftOf(DirectionOf(path.end()[-2], path.back())) * m_distance);
}

void OffsetCurve::AddLeftOfRing(const Path& ring) {
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        AddJoin(i > 0 ? ring[i - 1] : ring.end()[-2], ring[i], ring[i + 1]);
}

void OffsetCurve::AddAroundLine(const Path& path) {
    m_points.reserve(8 * path.size() + m_style.verticesPerCircle);
    AddLeftOfLine(path);
    AddCap(path.end()[-2], path.back());
    AddLeftOfLine(Path(path.rbegin(), path.rend()));
    AddCap(path[1], path[0]);
}

const Path& OffsetCurve::Closed() {
    Add(WKSPoint(m_points.front()));
    return m_points;
}

void OffsetCurve::AddJoin(WKSPoint previous, WKSPoint corner, WKSPoint next) {
    const WKSPoint arriving = DirectionOf(previous, corner), leaving = DirectionOf(corner, next);
    const double sine = Cross(arriving, leaving), cosine = Dot(arriving, leaving);
    // No kind of join differs from the meeting of the two offsets by a millionth of the distance here.
    const bool isNearlyStraight = cosine > 0 && sine > -1e-3;
    if (sine <= 0 && !isNearlyStraight)
        return AddOuterJoin(corner, arriving, leaving);

    // Cutting the offsets short where they meet leaves out a kite, which does no harm while both rectangles cover it.
    const double setback = m_distance * sine / (1 + cosine);
    const double kiteLength = std::max(setback, m_distance * sine);
    if (kiteLength <= std::min(Distance(previous, corner), Distance(corner, next)))
        return Add(corner + LeftOf(arriving) * m_distance - arriving * setback);
    Add(corner + LeftOf(arriving) * m_distance);
    // The outline of one side comes back along the line, which it had better not touch on the way out; and data on
    // a grid often has a vertex on the line of another corner's offset, where a curve through the vertex itself would
    // touch that offset. A point this near the corner, on the side where both rectangles cover it, lies deep inside
    // the buffer either way.
    const double clearance = m_style.side == Side::None || cosine > 0 ? 1e-7 * m_distance : 0;
    Add(corner + LeftOf(arriving + leaving) * clearance);
    Add(corner + LeftOf(leaving) * m_distance);
}

void OffsetCurve::AddOuterJoin(WKSPoint corner, WKSPoint arriving, WKSPoint leaving) {
    const double turn = std::abs(std::atan2(Cross(arriving, leaving), Dot(arriving, leaving)));
    const WKSPoint first = corner + LeftOf(arriving) * m_distance, last = corner + LeftOf(leaving) * m_distance;
    if (m_style.join != BufferJoin::Miter) {
        Add(first);
        if (m_style.join == BufferJoin::Round)
            AddArc(corner, LeftOf(arriving), turn);
        Add(last);
    } else if (std::cos(turn / 2) * m_style.miterLimit >= 1) {
        Add(first + arriving * (m_distance * std::tan(turn / 2)));
    } else {
        const double reach = m_distance * (m_style.miterLimit - std::cos(turn / 2)) / std::sin(turn / 2);
        Add(first + arriving * reach);
        Add(last - leaving * reach);
    }
}

void OffsetCurve::AddCap(WKSPoint previous, WKSPoint end) {
    const WKSPoint ahead = DirectionOf(previous, end);
    if (m_style.cap == BufferCap::Round) {
        AddArc(end, LeftOf(ahead), std::numbers::pi);
    } else if (m_style.cap == BufferCap::Square) {
        Add(end + (ahead + LeftOf(ahead)) * m_distance);
        Add(end + (ahead - LeftOf(ahead)) * m_distance);
    }
}

}  // namespace kessaline::buffer
