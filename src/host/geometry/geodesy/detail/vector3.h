/*
 * Arithmetic on triples of doubles passed by value, with Length and Unit both resting on Dot.
 */
#pragma once

#include <array>
#include <cmath>

namespace kessaline {

struct Vector3 {
    double x = 0, y = 0, z = 0;

    static Vector3 Of(std::array<double, 3> xyz) { return {xyz[0], xyz[1], xyz[2]}; }

    Vector3 operator+(Vector3 other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3 operator-(Vector3 other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3 operator*(double factor) const { return {x * factor, y * factor, z * factor}; }
};

inline double Dot(Vector3 a, Vector3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The order matters: x (1, 0, 0) with y (0, 1, 0) gives (0, 0, 1), and swapping them gives (0, 0,
// -1).
inline Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double Length(Vector3 v) {
    return std::sqrt(Dot(v, v));
}

// The vector must not be zero, since 0 times 1 / 0 makes every component NaN.
inline Vector3 Unit(Vector3 v) {
    return v * (1 / Length(v));
}

}  // namespace kessaline
