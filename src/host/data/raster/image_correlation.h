#pragma once

// The images that registration correlates: levels of cells, their gradients, and the shifts of a block between two.

#include <optional>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline::raster_internal {

/// Cells of one level, and whether each has data.
struct Image {
    int64_t width = 0, height = 0;
    std::vector<float> values;
    std::vector<uint8_t> valid;

    Image() = default;
    Image(int64_t w, int64_t h)
        : width(w), height(h), values(static_cast<size_t>(w * h), 0.0F), valid(static_cast<size_t>(w * h), 0) {}

    bool Inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    size_t At(int64_t x, int64_t y) const { return static_cast<size_t>(y * width + x); }
};

/// A shift of a block in whole cells, and how well the block correlates there.
struct Shift {
    int64_t dx = 0, dy = 0;
    double score = -2;
};

/// Half the size, each cell the mean of four, with data only where all four have it.
Image Halve(const Image& image);

/// The magnitude of the Sobel gradient, with data where all nine cells have it.
Image Gradient(const Image& image);

/// The variance of the block about (x, y); -1 where it reaches beyond the image or meets a cell without data.
double Variance(const Image& image, int64_t x, int64_t y, int r);

/// The shift within `search` of (dx, dy) at which the block of `a` about (x, y) correlates best with `b`; none when
/// no shift could be compared.
std::optional<Shift> BestShift(const Image& a, const Image& b, int64_t x, int64_t y, int64_t dx, int64_t dy,
                               int64_t search, int r);

/// Refines the shift of the block of `a` about (x, y) in `b` to a fraction of a cell by the Gauss-Newton steps of
/// least squares between the two blocks, each scaled to a mean of 0 and a deviation of 1, so that brightness and
/// contrast do not matter. None where the steps leave the cell they started from or meet cells without data.
std::optional<WKSPoint> RefineShift(const Image& a, const Image& b, int64_t x, int64_t y, WKSPoint shift, int r);

}  // namespace kessaline::raster_internal
