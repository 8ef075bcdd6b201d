#include "host/geometry/grid_sizes.h"

#include <algorithm>
#include <cmath>

namespace kessaline {
namespace {

/// The value below which the given share of the sorted values lies, by the nearest rank.
double Percentile(const std::vector<double>& sorted, double share) {
    const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

double NiceGridSize(double value) {
    double power = std::pow(10.0, std::floor(std::log10(value)));
    for (;; power *= 10) {
        for (const double step : {1.0, 2.0, 5.0}) {
            // A value that is such a size already keeps it, despite rounding in the logarithm.
            if (step * power >= value * (1 - 1e-12))
                return step * power;
        }
    }
}

std::array<double, 3> DefaultGridSizes(std::vector<double> sides, const WKSEnvelope& extent) {
    std::array<double, 3> levels{1, 0, 0};
    if (sides.empty())
        return levels;
    std::ranges::sort(sides);
    const double area = extent.IsEmpty() ? 0 : extent.Width() * extent.Height();
    const double first = std::max(Percentile(sides, 0.5), std::sqrt(area / static_cast<double>(sides.size())));
    if (!(first > 0))
        return levels;
    levels[0] = NiceGridSize(first);
    if (const double p95 = Percentile(sides, 0.95); p95 > 3 * levels[0])
        levels[1] = NiceGridSize(std::max(3 * levels[0], p95));
    if (levels[1] > 0 && sides.back() > 3 * levels[1])
        levels[2] = NiceGridSize(std::max(3 * levels[1], sides.back()));
    return levels;
}

}  // namespace kessaline
