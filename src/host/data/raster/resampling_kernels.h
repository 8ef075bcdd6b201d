#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kessaline::raster_internal {

/// The source cells that one run of the view's cells falls on, in one direction.
struct Axis {
    /// For each cell of the view: its centre in source cells, where (0.5) is the centre of the first.
    std::vector<double> centres;
    int64_t first = 0, count = 0;
};

/// The source cells that the `length` cells of the view from `start` on fall on, in one direction, with `margin`
/// cells more on each side.
Axis AxisOf(int64_t start, int64_t length, double viewOrigin, double viewCell, double sourceOrigin, double sourceCell,
            int64_t sourceLength, double direction, int margin);

/// Of each centre: the first source cell of its kernel, and the kernel's weights, two or (cubic) four of them.
void KernelsOf(const std::vector<double>& centres, bool cubic, std::vector<int64_t>& firsts,
               std::vector<double>& weights);

/// The bilinear value of four cells that all have data, two of one row and the two below them; none where their
/// weights vanish.
inline std::optional<double> BilinearOf(const double* row0, const double* row1, const double* wxs, const double* wys) {
    const double w00 = wxs[0] * wys[0], w01 = wxs[1] * wys[0];
    const double w10 = wxs[0] * wys[1], w11 = wxs[1] * wys[1];
    const double sum = w00 * row0[0] + w01 * row0[1] + w10 * row1[0] + w11 * row1[1];
    const double weights = w00 + w01 + w10 + w11;
    if (!(weights > 1e-12))
        return std::nullopt;
    return sum / weights;
}

/// The value that most of the source cells whose centres lie in [first, last) hold, in cells, the least of equals;
/// false when none of them has data.
template <class At>
bool MostFrequent(double firstColumn, double lastColumn, double firstRow, double lastRow, const At& at,
                  std::map<double, int>& votes, double& value) {
    votes.clear();
    for (auto row = static_cast<int64_t>(std::ceil(firstRow - 0.5)); row <= std::ceil(lastRow - 0.5) - 1; ++row) {
        for (auto column = static_cast<int64_t>(std::ceil(firstColumn - 0.5));
             column <= std::ceil(lastColumn - 0.5) - 1; ++column) {
            if (double v = 0; at(column, row, v))
                ++votes[v];
        }
    }
    int best = 0;
    for (const auto& [candidate, tally] : votes) {
        if (tally > best) {
            best = tally;
            value = candidate;
        }
    }
    return best > 0;
}

}  // namespace kessaline::raster_internal
