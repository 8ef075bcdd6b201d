#pragma once

#include <cmath>
#include <cstdint>

namespace kessaline {

/// A ground texture without repeats, for images to match: random values on a lattice of 5 m, smoothly interpolated
/// between.
inline double GroundTexture(double x, double y) {
    auto lattice = [](int64_t i, int64_t j) {
        uint64_t h =
            static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<double>(h % 200);
    };
    const double u = x / 5, v = y / 5;
    const double fu = u - std::floor(u), fv = v - std::floor(v);
    const double su = fu * fu * (3 - 2 * fu), sv = fv * fv * (3 - 2 * fv);
    const auto i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
    const double top = lattice(i, j) * (1 - su) + lattice(i + 1, j) * su;
    const double bottom = lattice(i, j + 1) * (1 - su) + lattice(i + 1, j + 1) * su;
    return 20 + top * (1 - sv) + bottom * sv;
}

}  // namespace kessaline
