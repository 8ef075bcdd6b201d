#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kessaline {

/// Stands for a Z or M that is not known.
inline constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double c_infinity = std::numeric_limits<double>::infinity();

/// A position or a direction in the plane. Always x (east, longitude) first, then y.
struct WKSPoint {
    double x = 0, y = 0;

    auto operator<=>(const WKSPoint&) const = default;
    WKSPoint operator+(WKSPoint other) const { return {x + other.x, y + other.y}; }
    WKSPoint operator-(WKSPoint other) const { return {x - other.x, y - other.y}; }
    WKSPoint operator*(double factor) const { return {x * factor, y * factor}; }
};

inline bool IsFinite(WKSPoint point) {
    return std::isfinite(point.x) && std::isfinite(point.y);
}

inline double Dot(WKSPoint a, WKSPoint b) {
    return a.x * b.x + a.y * b.y;
}

/// Positive when `b` points to the left of `a`.
inline double Cross(WKSPoint a, WKSPoint b) {
    return a.x * b.y - a.y * b.x;
}

inline double SquaredDistance(WKSPoint a, WKSPoint b) {
    return Dot(a - b, a - b);
}

inline double Distance(WKSPoint a, WKSPoint b) {
    return std::sqrt(SquaredDistance(a, b));
}

/// A position with all that a shape can know about it.
struct Vertex {
    double x = 0, y = 0, z = c_nan, m = c_nan;

    WKSPoint XY() const { return {x, y}; }
};

/// The vertex that lies the share `t` of the way from `a` to `b`.
inline Vertex Interpolate(const Vertex& a, const Vertex& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.m + (b.m - a.m) * t};
}

/// An upright rectangle that includes its edges. It starts empty.
struct WKSEnvelope {
    double xMin = c_infinity, yMin = c_infinity, xMax = -c_infinity, yMax = -c_infinity;

    bool operator==(const WKSEnvelope&) const = default;

    bool IsEmpty() const { return !(xMin <= xMax && yMin <= yMax); }
    double Width() const { return xMax - xMin; }
    double Height() const { return yMax - yMin; }
    WKSPoint Center() const { return {(xMin + xMax) / 2, (yMin + yMax) / 2}; }

    void Include(WKSPoint point) { Include(WKSEnvelope{point.x, point.y, point.x, point.y}); }
    void Include(const WKSEnvelope& other) {
        *this = {std::min(xMin, other.xMin), std::min(yMin, other.yMin), std::max(xMax, other.xMax),
                 std::max(yMax, other.yMax)};
    }

    WKSEnvelope Expanded(double margin) const { return {xMin - margin, yMin - margin, xMax + margin, yMax + margin}; }
    WKSEnvelope Intersection(const WKSEnvelope& other) const {
        const WKSEnvelope common{std::max(xMin, other.xMin), std::max(yMin, other.yMin), std::min(xMax, other.xMax),
                                 std::min(yMax, other.yMax)};
        return common.IsEmpty() ? WKSEnvelope{} : common;
    }

    bool Intersects(const WKSEnvelope& other) const {
        return xMin <= other.xMax && other.xMin <= xMax && yMin <= other.yMax && other.yMin <= yMax;
    }
    bool Contains(WKSPoint point) const {
        return xMin <= point.x && point.x <= xMax && yMin <= point.y && point.y <= yMax;
    }
    bool Contains(const WKSEnvelope& other) const {
        return xMin <= other.xMin && other.xMax <= xMax && yMin <= other.yMin && other.yMax <= yMax;
    }
};

/// A position with a height.
struct WKSPointZ {
    double x = 0, y = 0, z = c_nan;
};

/// An envelope with a range of heights, which is NaN while it is not known.
struct WKSEnvelopeZ : WKSEnvelope {
    double zMin = c_nan, zMax = c_nan;

    bool ValidZ() const { return !std::isnan(zMin); }
    void SetInvalidZ() { zMin = zMax = c_nan; }
    void IncludeZ(double z) {
        zMin = std::fmin(zMin, z);
        zMax = std::fmax(zMax, z);
    }

    /// The box between two corners, given in either order.
    void PutCoords(const WKSPointZ& a, const WKSPointZ& b) {
        static_cast<WKSEnvelope&>(*this) = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                            std::max(a.y, b.y)};
        zMin = std::fmin(a.z, b.z);
        zMax = std::fmax(a.z, b.z);
    }

    /// The corner across the box from `corner`, of the eight numbered 0 to 3 round the bottom and 4 to 7 round the
    /// top: 0 and 6, 1 and 7, 2 and 4, 3 and 5 face each other.
    static constexpr int OppositeCorner(int corner) { return corner < 4 ? ((corner - 2) & 3) + 4 : (corner - 2) & 3; }
};

}  // namespace kessaline
