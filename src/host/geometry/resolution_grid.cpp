#include "host/geometry/resolution_grid.h"

namespace kessaline {

ResolutionGrid ResolutionGrid::Of(SpatialReference reference) {
    if (reference.IsUnknown() && reference.XY() == SpatialReference().XY())
        reference.XY().resolution = 1e-7;
    const double resolution = reference.XY().resolution;
    // Decoding adds the origin, so a distant one costs digits.
    const double farthest = -std::clamp(1e15 * resolution, 1e8, 2e9);
    const auto origin = [&](const double min, double max) {
        return std::floor(max > farthest ? std::max(min, farthest) : min);
    };
    const WKSEnvelope& domain = reference.XYDomain();
    // Degrees take a decimal step.
    const double scale = reference.IsGeographic() ? std::pow(10, std::ceil(std::log10(1 / resolution) - 0.1))
                         : resolution < 1         ? std::round(1 / resolution)
                                                  : 1 / resolution;
    return {.origin = {origin(domain.xMin, domain.xMax), origin(domain.yMin, domain.yMax)}, .scale = scale};
}

void ResolutionGrid::Round(Geometry& shape) const {
    // An origin on the grid of zero leaves the same points, and their digits come out clean without it.
    const auto onAxis = [&](double& value, double start) {
        if (const double steps = start * scale; steps == std::round(steps))
            value = std::round(value * scale) / scale;
        else
            value = std::round((value - start) * scale) / scale + start;
    };
    const auto round = [&](WKSPoint& point) {
        onAxis(point.x, origin.x);
        onAxis(point.y, origin.y);
    };
    for (WKSPoint& point : shape.XY())
        round(point);
    for (Curve& curve : shape.Curves())
        round(curve.through);
}

}  // namespace kessaline
