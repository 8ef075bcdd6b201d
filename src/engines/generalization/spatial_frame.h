#pragma once

#include "host/geometry/coordinates.h"

namespace kessaline {

/// A frame in the plane whose origin is one point and whose x axis runs towards another: u along the axis, v across
/// it to the left. Lengths are kept.
class SpatialFrame {
public:
    SpatialFrame(WKSPoint origin, WKSPoint axisPoint) : m_origin(origin) {
        const WKSPoint axis = axisPoint - origin;
        m_length = std::hypot(axis.x, axis.y);
        m_direction = m_length > 0 ? axis * (1 / m_length) : WKSPoint{1, 0};
    }

    double AxisLength() const { return m_length; }
    WKSPoint Direction() const { return m_direction; }

    WKSPoint ToFrame(WKSPoint point) const {
        const WKSPoint offset = point - m_origin;
        return {Dot(offset, m_direction), Cross(m_direction, offset)};
    }
    WKSPoint FromFrame(WKSPoint framed) const {
        return m_origin + m_direction * framed.x + WKSPoint{-m_direction.y, m_direction.x} * framed.y;
    }

private:
    WKSPoint m_origin;
    WKSPoint m_direction;
    double m_length = 0;
};

}  // namespace kessaline
