#include "host/geometry/usable_positions.h"

#include <cmath>
#include <numbers>

#include "platform/error.h"

namespace kessaline {

double LargestPosition(const SpatialReference& reference) {
    if (!reference.IsGeographic())
        return c_largestUsableCoordinate;
    const double turn = 2 * std::numbers::pi * reference.GetEllipsoid().semiMajorAxis / reference.MetersPerUnit();
    return std::isfinite(turn) && turn > 0 ? 3 * turn : c_largestUsableCoordinate;
}

std::optional<WKSPoint> FirstUnusableVertex(const Geometry& shape, double limit) {
    const auto unusable = [&](WKSPoint point) { return !(std::abs(point.x) <= limit && std::abs(point.y) <= limit); };
    // Every shape read passes here: a block of vertices is tested without a branch for each, and only a block that
    // holds an unusable one is searched. NaN fails the comparison, as beyond the limit.
    constexpr size_t c_block = 16;
    const std::span<const WKSPoint> xy = shape.XY();
    for (size_t first = 0; first < xy.size(); first += c_block) {
        const std::span<const WKSPoint> block = xy.subspan(first, std::min(c_block, xy.size() - first));
        bool usable = true;
        for (const WKSPoint point : block)
            usable &= (std::abs(point.x) <= limit) & (std::abs(point.y) <= limit);
        if (!usable)
            return *std::ranges::find_if(block, unusable);
    }
    for (const Curve& curve : shape.Curves()) {
        if (unusable(curve.through))
            return curve.through;
    }
    return std::nullopt;
}

void RequireUsableVertices(const Geometry& shape, const std::function<String()>& name, double limit) {
    if (const std::optional<WKSPoint> vertex = FirstUnusableVertex(shape, limit)) {
        throw Error(Format("The shape of {} has a vertex at ({}, {}), which is not a usable position. Repair or remove "
                           "the feature, or check its coordinate system.",
                           name(), vertex->x, vertex->y));
    }
}

}  // namespace kessaline
