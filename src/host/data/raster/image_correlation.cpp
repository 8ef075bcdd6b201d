/*
 * Measures how far a square block of one image has moved in another. Halving and gradients build
 * new images, each with its own marks of valid cells, while variance tells how much a block
 * varies. The search scores whole-cell shifts by correlation and keeps the best. The refinement
 * starts from a given shift, for which that result will do, and moves it by fractions of a cell. A
 * block has 2r + 1 cells a side, and one cell without data is enough to leave it unmeasured.
 * Nothing is kept between calls.
 */
#include "host/data/raster/image_correlation.h"

#include <cmath>

namespace kessaline::raster_internal {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();

// An odd last column or row is dropped: 5 by 5 cells give 2 by 2, and cell (1, 0) of the result
// averages (2, 0), (3, 0), (2, 1) and (3, 1). Cells that are skipped keep the 0 and the invalid
// mark they were constructed with.
Image Halve(const Image& image) {
    Image half(image.width / 2, image.height / 2);
    for (int64_t y = 0; y < half.height; ++y) {
        for (int64_t x = 0; x < half.width; ++x) {
            const size_t a = image.At(2 * x, 2 * y), b = a + 1, c = image.At(2 * x, 2 * y + 1), d = c + 1;
            if (image.valid[a] && image.valid[b] && image.valid[c] && image.valid[d]) {
                half.values[half.At(x, y)] =
                    (image.values[a] + image.values[b] + image.values[c] + image.values[d]) / 4.0F;
                half.valid[half.At(x, y)] = 1;
            }
        }
    }
    return half;
}

Image Gradient(const Image& image) {
    Image gradient(image.width, image.height);
    // The outermost cells lack neighbours and stay invalid, so an image under 3 cells wide or high
    // gives no valid gradient at all.
    for (int64_t y = 1; y + 1 < image.height; ++y) {
        for (int64_t x = 1; x + 1 < image.width; ++x) {
            double at[3][3];
            bool whole = true;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const size_t i = image.At(x + dx, y + dy);
                    whole = whole && image.valid[i];
                    at[dy + 1][dx + 1] = image.values[i];
                }
            }
            if (!whole)
                continue;
            // The weights 1, 2, 1 are not divided out: a ramp rising by 1 a cell gives 2 + 2 * 2 +
            // 2 = 8, so thresholds on the result must allow for that factor.
            const double gx = (at[0][2] + 2 * at[1][2] + at[2][2]) - (at[0][0] + 2 * at[1][0] + at[2][0]);
            const double gy = (at[2][0] + 2 * at[2][1] + at[2][2]) - (at[0][0] + 2 * at[0][1] + at[0][2]);
            gradient.values[gradient.At(x, y)] = static_cast<float>(std::hypot(gx, gy));
            gradient.valid[gradient.At(x, y)] = 1;
        }
    }
    return gradient;
}

namespace {

/// The normalized cross-correlation of the block of `a` about (ax, ay) with that of `b` about (bx, by); NaN where
/// either reaches beyond its image or meets a cell without data, or where either is flat.
double Correlation(const Image& a, int64_t ax, int64_t ay, const Image& b, int64_t bx, int64_t by, int r) {
    // The block is an upright rectangle, so two opposite corners inside the image prove the whole
    // of it inside.
    if (!a.Inside(ax - r, ay - r) || !a.Inside(ax + r, ay + r) || !b.Inside(bx - r, by - r) ||
        !b.Inside(bx + r, by + r))
        return c_nan;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const size_t i = a.At(ax + dx, ay + dy), j = b.At(bx + dx, by + dy);
            if (!a.valid[i] || !b.valid[j])
                return c_nan;
            const double va = a.values[i], vb = b.values[j];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    const double n = (2.0 * r + 1) * (2.0 * r + 1);
    const double varianceA = saa - sa * sa / n, varianceB = sbb - sb * sb / n;
    // These are sums of squared deviations, n times the variance, hence the limit times n. Written
    // as a negation, the test turns away NaN as well, and the square root below never divides by
    // zero.
    if (!(varianceA > 1e-9 * n) || !(varianceB > 1e-9 * n))
        return c_nan;
    return (sab - sa * sb / n) / std::sqrt(varianceA * varianceB);
}

}  // namespace

double Variance(const Image& image, int64_t x, int64_t y, int r) {
    if (!image.Inside(x - r, y - r) || !image.Inside(x + r, y + r))
        return -1;
    double sum = 0, squares = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            const size_t i = image.At(x + dx, y + dy);
            if (!image.valid[i])
                return -1;
            sum += image.values[i];
            // One factor is widened first, so that the square is formed in double and not rounded
            // to float before it is summed.
            squares += double(image.values[i]) * image.values[i];
        }
    }
    const double n = (2.0 * r + 1) * (2.0 * r + 1);
    return squares / n - (sum / n) * (sum / n);
}

std::optional<Shift> BestShift(const Image& a, const Image& b, int64_t x, int64_t y, int64_t dx, int64_t dy,
                               int64_t search, int r) {
    Shift best;
    for (int64_t sy = -search; sy <= search; ++sy) {
        for (int64_t sx = -search; sx <= search; ++sx) {
            // A NaN score compares false and is passed over. If all are NaN, the score keeps its
            // initial -2, below any correlation, which the test after the loops reads as no
            // result. On a tie the earlier shift stays, in order of rows and then columns.
            const double score = Correlation(a, x, y, b, x + dx + sx, y + dy + sy, r);
            if (score > best.score)
                best = {dx + sx, dy + sy, score};
        }
    }
    if (best.score < -1)
        return std::nullopt;
    return best;
}

namespace {

/// The cell at a fractional place, where the centre of cell (0, 0) is (0, 0), by bilinear interpolation; NaN where
/// any of the four cells has no data.
double Sample(const Image& image, double x, double y) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto x0 = static_cast<int64_t>(fx), y0 = static_cast<int64_t>(fy);
    // The neighbours to the right and below are needed even at a whole place, where their weight
    // is 0: x = width - 1 gives NaN.
    if (!image.Inside(x0, y0) || !image.Inside(x0 + 1, y0 + 1))
        return c_nan;
    const size_t a = image.At(x0, y0), b = a + 1, c = image.At(x0, y0 + 1), d = c + 1;
    if (!image.valid[a] || !image.valid[b] || !image.valid[c] || !image.valid[d])
        return c_nan;
    const double u = x - fx, v = y - fy;
    return (image.values[a] * (1 - u) + image.values[b] * u) * (1 - v) +
           (image.values[c] * (1 - u) + image.values[d] * u) * v;
}

}  // namespace

std::optional<WKSPoint> RefineShift(const Image& a, const Image& b, int64_t x, int64_t y, WKSPoint shift, int r) {
    const size_t side = 2 * static_cast<size_t>(r) + 1, count = side * side;
    std::vector<double> own(count), other(count), gx(count), gy(count);
    for (int dy = -r, i = 0; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx, ++i) {
            if (!a.Inside(x + dx, y + dy) || !a.valid[a.At(x + dx, y + dy)])
                return std::nullopt;
            own[static_cast<size_t>(i)] = a.values[a.At(x + dx, y + dy)];
        }
    }
    // Scales the values in place and returns the deviation they had, which the gradients need
    // later. A return of 0 means a flat block, whose values are left as they were.
    const auto normalize = [](std::vector<double>& values) {
        double sum = 0, squares = 0;
        for (const double v : values) {
            sum += v;
            squares += v * v;
        }
        const double n = static_cast<double>(values.size()), mean = sum / n;
        // Rounding can bring the difference slightly below 0 for a nearly flat block, and its root
        // would then be NaN.
        const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
        if (!(deviation > 1e-9))
            return 0.0;
        for (double& v : values)
            v = (v - mean) / deviation;
        return deviation;
    };
    if (normalize(own) == 0)
        return std::nullopt;
    const WKSPoint start = shift;
    for (int step = 0; step < 8; ++step) {
        for (int dy = -r, i = 0; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx, ++i) {
                const double px = static_cast<double>(x + dx) + shift.x, py = static_cast<double>(y + dy) + shift.y;
                const double value = Sample(b, px, py);
                // The samples lie half a cell to either side, one cell apart, so their difference
                // is already the slope per cell. They also make the block in `b` need more room
                // than its own cells.
                const double left = Sample(b, px - 0.5, py), right = Sample(b, px + 0.5, py);
                const double up = Sample(b, px, py - 0.5), down = Sample(b, px, py + 0.5);
                if (std::isnan(value) || std::isnan(left) || std::isnan(right) || std::isnan(up) || std::isnan(down))
                    return std::nullopt;
                other[static_cast<size_t>(i)] = value;
                gx[static_cast<size_t>(i)] = right - left;
                gy[static_cast<size_t>(i)] = down - up;
            }
        }
        const double deviation = normalize(other);
        if (deviation == 0)
            return std::nullopt;
        double sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0;
        for (size_t i = 0; i < count; ++i) {
            // `other` was divided by its deviation, so its slopes must be too, or the step would
            // come out in the wrong scale.
            const double ux = gx[i] / deviation, uy = gy[i] / deviation, difference = own[i] - other[i];
            sxx += ux * ux;
            sxy += ux * uy;
            syy += uy * uy;
            bx += ux * difference;
            by += uy * difference;
        }
        const double determinant = sxx * syy - sxy * sxy;
        // The determinant nears 0 where the slopes all run one way, as along a straight edge: a
        // move along the edge changes nothing, so the two equations have no single solution.
        if (!(determinant > 1e-12))
            return std::nullopt;
        const double u = (syy * bx - sxy * by) / determinant, v = (sxx * by - sxy * bx) / determinant;
        shift.x += u;
        shift.y += v;
        // The limit counts from the starting shift, not from the last step, so small steps cannot
        // add up to a drift onto another feature.
        if (std::abs(shift.x - start.x) > 1 || std::abs(shift.y - start.y) > 1)
            return std::nullopt;
        // Tested after the step is added, so the last small step counts. If eight steps do not get
        // this far, the shift reached by then is still returned.
        if (std::abs(u) < 1e-3 && std::abs(v) < 1e-3)
            break;
    }
    return shift;
}

}  // namespace kessaline::raster_internal
