/*
 * Works out curves, gains and offsets that bring the colours of a set of images to a common
 * target; it returns them and alters no pixel. BalanceColours reads a reduced sample of the
 * images, stretches it, then pools the stretched values by block, or takes the values of a given
 * target raster instead. From these it builds a TargetSurface per band, and quantiles for the
 * histogram method, and compares each image's own statistics with them. Missing cells are held as
 * NaN, so the statistics rest on isfinite tests. Stretching has to precede pooling, because the
 * pool holds stretched values.
 */
#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engines/photogrammetry/kernels/kernels.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// Bounds the work per image: at most 256 by 256 cells a band are sampled, however large the
// raster.
constexpr int c_sampleSide = 256;
constexpr int c_quantiles = 256;
// Counts along one side of, in turn, the target's colour grid, the grid whose parts feed the
// polynomial fit, and the nodes of one dodging image.
constexpr int c_colourGrid = 8, c_fitGrid = 16, c_imageNodes = 8;
// A part with fewer values than this gives too unsteady a mean and deviation, so its neighbours or
// the overall statistics stand in, or the fit leaves it out.
constexpr size_t c_fewest = 10;
constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();

/// A raster's cells on a grid of at most `side` cells along its longer side, NaN where they have no data.
struct Samples {
    RasterGrid grid;
    /// By band, in rows.
    std::vector<std::vector<double>> bands;
};

// Lowers the cell counts but keeps the ground extent, and never refines a grid, since the factor
// is at least 1. With side 256, a grid of 4000 by 1000 has factor 15.625 and becomes 256 by 64.
// Cell sizes come from the rounded counts rather than the factor, so rounding does not move the
// far edges. A very narrow grid still keeps one row or column.
RasterGrid ReducedGrid(const RasterGrid& grid, int side) {
    const double factor = std::max(1.0, static_cast<double>(std::max(grid.columns, grid.rows)) / side);
    RasterGrid reduced = grid;
    reduced.columns = std::max<int64_t>(1, std::llround(static_cast<double>(grid.columns) / factor));
    reduced.rows = std::max<int64_t>(1, std::llround(static_cast<double>(grid.rows) / factor));
    reduced.cellWidth = grid.cellWidth * static_cast<double>(grid.columns) / static_cast<double>(reduced.columns);
    reduced.cellHeight = grid.cellHeight * static_cast<double>(grid.rows) / static_cast<double>(reduced.rows);
    return reduced;
}

/// The raster as the mosaic shows it: projected into the mosaic's system where it is in another.
Raster InMosaic(const RasterDataset& dataset, const SpatialReference& reference) {
    Raster view(dataset);
    const SpatialReference own = dataset.GetSpatialReference();
    // Where either system is unknown there is nothing to project between, so the raster is taken
    // to lie in the mosaic's system already.
    if (!reference.IsUnknown() && !own.IsUnknown() && !own.SameCoordinateSystem(reference))
        RasterGeometryOperator().Project(Projector(own, reference), Projector(reference, own), reference, view);
    return view;
}

RasterGrid GridIn(const RasterDataset& dataset, const SpatialReference& reference) {
    return InMosaic(dataset, reference).Grid();
}

/// The raster's cells on a grid in the mosaic's system.
Samples Read(const RasterDataset& dataset, const RasterGrid& grid, const SpatialReference& reference, int bands) {
    Raster view = InMosaic(dataset, reference);
    view.SetGrid(grid);
    // The buffers below hold doubles, and in them NaN can mark a missing cell whatever the
    // raster's own pixel type.
    view.SetPixelType(PixelType::F64);
    view.SetNoData(std::nullopt);
    // Cells that an alpha band hides are not samples of the colours.
    view.TakeAlphaAsMask();
    RasterReader reader(view);
    Samples samples{.grid = grid};
    const CellWindow window{0, 0, grid.columns, grid.rows};
    for (int band = 0; band < bands; ++band) {
        std::vector<double>& cells = samples.bands.emplace_back(static_cast<size_t>(grid.CellCount()));
        // A raster with fewer bands repeats its last one, so that samples always have the number
        // of bands asked for. A single-band image among three-band ones fills all three with the
        // same values.
        reader.Read(std::min(band, view.BandCount() - 1), window, cells.data());
        const std::vector<bool>& missing = reader.Missing();
        for (size_t i = 0; i < cells.size(); ++i)
            if (missing[i] || !std::isfinite(cells[i]))
                cells[i] = c_nan;
    }
    return samples;
}

/// Leaves out the cells that the exclude raster marks.
void Exclude(Samples& samples, const RasterDataset& exclude, const SpatialReference& reference) {
    // The marks are read on the samples' own grid, so one index addresses the same ground in both.
    // Where the exclude raster has no data the mark is NaN, which never equals 1, so the cell
    // stays in.
    const Samples marks = Read(exclude, samples.grid, reference, 1);
    for (std::vector<double>& band : samples.bands)
        for (size_t i = 0; i < band.size(); ++i)
            if (marks.bands[0][i] == 1)
                band[i] = c_nan;
}

std::vector<double> Valid(const std::vector<double>& cells) {
    std::vector<double> valid;
    for (double v : cells)
        if (std::isfinite(v))
            valid.push_back(v);
    return valid;
}

// Running mean and population deviation by Welford's method, which stores no values and avoids the
// lost precision of subtracting large sums. Adding 2 and then 4 gives mean 3, m2 2 and deviation
// 1. With no values both results are 0, so callers look at the count where that matters.
struct Moments {
    double mean = 0, deviation = 0;
    size_t count = 0;
    void Add(double v) {
        ++count;
        const double delta = v - mean;
        mean += delta / static_cast<double>(count);
        // Multiplies the distance from the old mean by the distance from the new one, so this has
        // to follow the update of the mean.
        m2 += delta * (v - mean);
        deviation = count > 1 ? std::sqrt(m2 / static_cast<double>(count)) : 0;
    }

private:
    double m2 = 0;
};

Moments MomentsOf(const std::vector<double>& values) {
    Moments moments;
    for (double v : values)
        if (std::isfinite(v))
            moments.Add(v);
    return moments;
}

/// The values at the fractions 0, 1/256, ..., 1 of the sorted values.
std::vector<double> Quantiles(std::vector<double> values) {
    // The values must be free of NaN, which would break the sort's ordering, and must not be
    // empty, as size() - 1 would wrap round. Callers pass finite values and check their number
    // first.
    std::ranges::sort(values);
    std::vector<double> quantiles(c_quantiles + 1);
    // Picks the nearest rank without interpolating. Of 5 sorted values, k = 128 gives 0.5 * 4 = 2,
    // the middle one. With fewer than 257 values some are picked repeatedly.
    for (int k = 0; k <= c_quantiles; ++k)
        quantiles[static_cast<size_t>(k)] = values[static_cast<size_t>(
            std::llround(static_cast<double>(k) / c_quantiles * static_cast<double>(values.size() - 1)))];
    return quantiles;
}

/// Points of a curve in the order of their x, the first of those of equal x kept.
std::vector<WKSPoint> Increasing(std::vector<WKSPoint> points) {
    // Relies on the points arriving sorted by x. Points (3, 0), (3, 1), (5, 2) become (3, 0), (5,
    // 2), so no segment has zero width.
    std::vector<WKSPoint> curve;
    for (const WKSPoint& point : points)
        if (curve.empty() || point.x > curve.back().x)
            curve.push_back(point);
    return curve;
}

/// The pre-processing stretch of one band onto [low, high].
std::vector<WKSPoint> StretchCurve(const std::vector<double>& cells, const ColourBalanceSettings& settings, double low,
                                   double high) {
    const std::vector<double> values = Valid(cells);
    // An empty curve stands for no stretch. Fewer than two values span no range to stretch.
    if (settings.stretch == BalanceStretch::None || values.size() < 2)
        return {};
    std::vector<WKSPoint> points;
    if (settings.stretch == BalanceStretch::Adaptive) {
        const std::vector<double> quantiles = Quantiles(values);
        // Equal shares of the cells get equal shares of the output range, as in histogram
        // equalisation: the median goes to the middle of [low, high]. Gamma plays no part in this
        // branch.
        for (int k = 0; k <= c_quantiles; ++k)
            points.push_back({quantiles[static_cast<size_t>(k)], low + (high - low) * k / c_quantiles});
        return Increasing(std::move(points));
    }
    const auto [least, most] = std::ranges::minmax(values);
    double from = least, to = most;
    if (settings.stretch == BalanceStretch::StandardDeviation) {
        const Moments moments = MomentsOf(values);
        // Two deviations either side of the mean, but never beyond the data. With mean 100,
        // deviation 20 and values from 10 to 250, the stretch runs from 60 to 140.
        from = std::max(least, moments.mean - 2 * moments.deviation);
        to = std::min(most, moments.mean + 2 * moments.deviation);
    }
    // A band of one constant value has no width to stretch; the negated test would turn away NaN
    // limits too.
    if (!(to > from))
        return {};
    // A gamma above 1 lifts the middle tones. With gamma 2 the exponent is 0.5, so a quarter of
    // the way in goes to half of the way out. A gamma of zero or less counts as 1.
    const double exponent = settings.gamma > 0 ? 1 / settings.gamma : 1;
    constexpr int c_steps = 64;
    for (int k = 0; k <= c_steps; ++k) {
        const double t = static_cast<double>(k) / c_steps;
        points.push_back({from + (to - from) * t, low + (high - low) * std::pow(t, exponent)});
    }
    return points;
}

/// A colour surface of the target over the ground: its mean and deviation at each place.
class TargetSurface {
public:
    /// Values of one band at places.
    struct Point {
        WKSPoint place;
        double value = 0;
    };

    TargetSurface(const std::vector<Point>& points, const WKSEnvelope& extent, ColourSurfaceType type)
        : m_type(type), m_extent(extent) {
        // The overall statistics are gathered for every type, as they also serve where a grid cell
        // or a fit has too few values.
        Moments all;
        for (const Point& point : points)
            all.Add(point.value);
        m_mean = all.mean;
        m_deviation = all.deviation;
        if (type == ColourSurfaceType::SingleColour)
            return;
        const int side = type == ColourSurfaceType::ColourGrid ? c_colourGrid : c_fitGrid;
        std::vector<Moments> cells(static_cast<size_t>(side * side));
        for (const Point& point : points)
            cells[static_cast<size_t>(CellOf(point.place, side))].Add(point.value);
        if (type == ColourSurfaceType::ColourGrid) {
            m_grid.resize(cells.size());
            m_gridDeviation.resize(cells.size());
            std::vector<bool> known(cells.size());
            for (size_t i = 0; i < cells.size(); ++i) {
                // Cells short of values start from the overall statistics, which they keep only if
                // no cell of the grid is known.
                known[i] = cells[i].count >= c_fewest;
                m_grid[i] = known[i] ? cells[i].mean : m_mean;
                m_gridDeviation[i] = known[i] ? cells[i].deviation : m_deviation;
            }
            // Cells without enough values take the mean of their neighbours that have, ring by ring.
            for (int pass = 0; pass < side; ++pass) {
                // Cells filled in this pass are marked in a copy, so they serve as neighbours only
                // from the next pass on. Without it the result would depend on the scan order. The
                // farthest cell is side - 1 steps away, so side passes reach the whole grid once
                // one cell is known.
                std::vector<bool> next = known;
                for (int r = 0; r < side; ++r)
                    for (int c = 0; c < side; ++c) {
                        const auto at = static_cast<size_t>(r) * side + c;
                        if (known[at])
                            continue;
                        double mean = 0, deviation = 0;
                        int count = 0;
                        for (int i = std::max(0, r - 1); i <= std::min(side - 1, r + 1); ++i)
                            for (int j = std::max(0, c - 1); j <= std::min(side - 1, c + 1); ++j)
                                if (known[static_cast<size_t>(i) * side + j]) {
                                    mean += m_grid[static_cast<size_t>(i) * side + j];
                                    deviation += m_gridDeviation[static_cast<size_t>(i) * side + j];
                                    ++count;
                                }
                        if (count > 0) {
                            m_grid[at] = mean / count;
                            m_gridDeviation[at] = deviation / count;
                            next[at] = true;
                        }
                    }
                known = std::move(next);
            }
            return;
        }
        // A polynomial of the order over the ground, fitted to the parts' means and deviations by their counts.
        m_order = static_cast<int>(type) - 1;
        // Order 1 has 3 terms, order 2 has 6 and order 3 has 10, matching what Terms yields.
        const int terms = (m_order + 1) * (m_order + 2) / 2;
        cv::Mat design(0, terms, CV_64F), means(0, 1, CV_64F), deviations(0, 1, CV_64F);
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const Moments& cell = cells[static_cast<size_t>(r) * side + c];
                if (cell.count < c_fewest)
                    continue;
                // Least squares squares the residuals, so scaling both sides by the root of the
                // count weights each part by the count itself.
                const double weight = std::sqrt(static_cast<double>(cell.count));
                // Centre of the part on a scale from -1 to 1, with v upwards. Column 0 of 16 gives
                // u = -0.9375 and row 0 gives v = 0.9375. At has to use the same scale, or the
                // coefficients would not fit.
                const double u = (c + 0.5) / side * 2 - 1, v = 1 - (r + 0.5) / side * 2;
                cv::Mat row = Terms(u, v).t() * weight;
                design.push_back(row);
                means.push_back(cell.mean * weight);
                deviations.push_back(cell.deviation * weight);
            }
        // Fewer parts than coefficients leave the fit undetermined. An order of -1 sends At to the
        // overall mean and deviation.
        if (design.rows < terms) {
            m_order = -1;
            return;
        }
        cv::solve(design, means, m_meanCoefficients, cv::DECOMP_SVD);
        cv::solve(design, deviations, m_deviationCoefficients, cv::DECOMP_SVD);
    }

    /// The mean and deviation at a place.
    std::pair<double, double> At(WKSPoint place) const {
        // Rows count downwards from yMax here as in CellOf. Places beyond the outer cell centres
        // are clamped, so the surface stays level there instead of being extrapolated.
        if (m_type == ColourSurfaceType::ColourGrid && !m_grid.empty()) {
            // Bilinear between the cells' centres.
            const double u = std::clamp(Fraction(place.x, m_extent.xMin, m_extent.xMax) * c_colourGrid - 0.5, 0.0,
                                        c_colourGrid - 1.0);
            const double v = std::clamp(Fraction(place.y, m_extent.yMax, m_extent.yMin) * c_colourGrid - 0.5, 0.0,
                                        c_colourGrid - 1.0);
            // The first node stops at the last but one, so that c0 + 1 and r0 + 1 exist. At the
            // right edge u = 7 gives c0 = 6 and fu = 1, which takes the last column in full.
            const int c0 = std::min(static_cast<int>(u), c_colourGrid - 2),
                      r0 = std::min(static_cast<int>(v), c_colourGrid - 2);
            const double fu = u - c0, fv = v - r0;
            const auto bilinear = [&](const std::vector<double>& grid) {
                const auto node = [&](int r, int c) { return grid[static_cast<size_t>(r) * c_colourGrid + c]; };
                return (node(r0, c0) * (1 - fu) + node(r0, c0 + 1) * fu) * (1 - fv) +
                       (node(r0 + 1, c0) * (1 - fu) + node(r0 + 1, c0 + 1) * fu) * fv;
            };
            return {bilinear(m_grid), bilinear(m_gridDeviation)};
        }
        if (m_order >= 1) {
            // Places outside the extent take the value at its edge, as a polynomial can swing
            // widely beyond the data it was fitted to.
            const double u = std::clamp(Fraction(place.x, m_extent.xMin, m_extent.xMax), 0.0, 1.0) * 2 - 1;
            const double v = 1 - std::clamp(Fraction(place.y, m_extent.yMax, m_extent.yMin), 0.0, 1.0) * 2;
            const cv::Mat terms = Terms(u, v);
            // A fitted deviation can dip below zero between the parts, and a negative one would
            // make no sense as a spread.
            return {terms.dot(m_meanCoefficients), std::max(0.0, terms.dot(m_deviationCoefficients))};
        }
        return {m_mean, m_deviation};
    }

private:
    // Also takes a falling range: passing yMax as from and yMin as to gives 0 at the top and 1 at
    // the bottom. A range of no width gives the middle, which avoids dividing by zero.
    static double Fraction(double value, double from, double to) {
        return to != from ? (value - from) / (to - from) : 0.5;
    }

    int CellOf(WKSPoint place, int side) const {
        // A place on the far edge has fraction 1 and would land in cell number side, so it is
        // clamped into the last one.
        const int c = std::clamp(static_cast<int>(Fraction(place.x, m_extent.xMin, m_extent.xMax) * side), 0, side - 1);
        const int r = std::clamp(static_cast<int>(Fraction(place.y, m_extent.yMax, m_extent.yMin) * side), 0, side - 1);
        return r * side + c;
    }

    // Powers by rising degree as a column: 1, u, v, u², uv, v² for order 2. The fit and At share
    // this order of terms, so the coefficients match by position.
    cv::Mat Terms(double u, double v) const {
        std::vector<double> terms;
        for (int degree = 0; degree <= m_order; ++degree)
            for (int i = 0; i <= degree; ++i)
                terms.push_back(std::pow(u, degree - i) * std::pow(v, i));
        return cv::Mat(terms, true);
    }

    ColourSurfaceType m_type;
    WKSEnvelope m_extent;
    double m_mean = 0, m_deviation = 0;
    std::vector<double> m_grid, m_gridDeviation;
    int m_order = 0;
    cv::Mat m_meanCoefficients, m_deviationCoefficients;
};

/// What is known of one image.
struct ImageState {
    Samples samples;
    /// By band: the stretch, and the stretched samples.
    std::vector<std::vector<WKSPoint>> stretches;
    // Has the same cell order as samples.bands, so an index computed from the sample grid fits
    // both.
    std::vector<std::vector<double>> stretched;
};

}  // namespace

}  // namespace kessaline

namespace kessaline::kernels {

std::vector<ColourSurface> Kernels::BalanceColours(std::span<const BalanceImage> images,
                                                   const ColourBalanceSettings& settings, const Poll& poll) {
    if (images.empty())
        return {};
    int bands = 0;
    // Images of differing pixel types are treated as F64, and the range then comes from the data
    // instead of from a type.
    PixelType type = images.front().raster.GetPixelType();
    for (const BalanceImage& image : images) {
        bands = std::max(bands, image.raster.BandCount());
        if (image.raster.GetPixelType() != type)
            type = PixelType::F64;
    }
    const bool whole = type != PixelType::F32 && type != PixelType::F64;
    std::vector<ImageState> states(images.size());
    // Each iteration writes only its own element of states, which was sized beforehand, so the
    // iterations need no lock for their results.
    ParallelFor(images.size(), [&](size_t i) {
        poll();
        ImageState& state = states[i];
        state.samples = Read(images[i].raster, ReducedGrid(GridIn(images[i].raster, settings.reference), c_sampleSide),
                             settings.reference, bands);
        if (settings.exclude)
            Exclude(state.samples, *settings.exclude, settings.reference);
    });
    // The range that stretches reach: the pixel type's, or that of all values.
    double low = HUGE_VAL, high = -HUGE_VAL;
    // One range spans all images and bands, so that the stretches share the same ends.
    for (const ImageState& state : states)
        for (const std::vector<double>& band : state.samples.bands)
            for (double v : band)
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
    // With no finite value low stays above high. The test has to come before the type's range
    // replaces both, which would hide that case.
    if (!(low <= high))
        throw Error("None of the images to balance has a cell with data outside the exclude area.", E_FAIL);
    if (whole) {
        const PixelRange range = RangeOf(type);
        low = range.minimum;
        high = range.maximum;
    }
    for (ImageState& state : states) {
        for (int band = 0; band < bands; ++band) {
            const std::vector<double>& cells = state.samples.bands[static_cast<size_t>(band)];
            // The curve is built from the raw samples and kept, because the result must lead from
            // raw values, while the statistics further on use the stretched copy.
            std::vector<WKSPoint>& stretch = state.stretches.emplace_back(StretchCurve(cells, settings, low, high));
            std::vector<double>& out = state.stretched.emplace_back(cells);
            for (double& v : out)
                v = OnCurve(stretch, v);
        }
    }

    // The target of each block, by band: its values at places over its extent.
    std::map<String, std::vector<size_t>> blocks;
    // With a target raster all images share one key and so form one group; otherwise images are
    // balanced only against those of their own block.
    for (size_t i = 0; i < images.size(); ++i)
        blocks[settings.target ? String() : images[i].block].push_back(i);
    std::optional<Samples> target;
    if (settings.target)
        target = Read(*settings.target, ReducedGrid(GridIn(*settings.target, settings.reference), 2 * c_sampleSide),
                      settings.reference, bands);

    std::vector<ColourSurface> surfaces(images.size());
    for (const auto& [block, members] : blocks) {
        poll();
        WKSEnvelope extent;
        std::vector<std::vector<TargetSurface::Point>> points(static_cast<size_t>(bands));
        // Pools the finite values with their ground positions and widens the extent by the whole
        // grid, including cells without data.
        const auto gather = [&](const Samples& samples, const std::vector<std::vector<double>>& values) {
            extent.Include(samples.grid.Extent());
            for (int band = 0; band < bands; ++band)
                for (int64_t r = 0; r < samples.grid.rows; ++r)
                    for (int64_t c = 0; c < samples.grid.columns; ++c)
                        if (const double v =
                                values[static_cast<size_t>(band)][static_cast<size_t>(r * samples.grid.columns + c)];
                            std::isfinite(v))
                            points[static_cast<size_t>(band)].push_back({samples.grid.CellCenter(c, r), v});
        };
        if (target)
            gather(*target, target->bands);
        else
            for (size_t i : members)
                gather(states[i].samples, states[i].stretched);
        // Two values are the fewest that can show a spread, and the check also keeps empty input
        // from Quantiles.
        for (int band = 0; band < bands; ++band)
            if (points[static_cast<size_t>(band)].size() < 2)
                throw Error(Format("The colours to balance to have too few cells with data in band {}.", band + 1),
                            E_FAIL);

        std::vector<TargetSurface> surfacesOfBands;
        std::vector<std::vector<double>> targetQuantiles;
        for (int band = 0; band < bands; ++band) {
            const auto& own = points[static_cast<size_t>(band)];
            // Only dodging lets the target vary over the ground; the other methods get a single
            // colour.
            surfacesOfBands.emplace_back(
                own, extent,
                settings.method == BalanceMethod::Dodging ? settings.surface : ColourSurfaceType::SingleColour);
            if (settings.method == BalanceMethod::Histogram) {
                std::vector<double> values;
                values.reserve(own.size());
                for (const TargetSurface::Point& point : own)
                    values.push_back(point.value);
                targetQuantiles.push_back(Quantiles(std::move(values)));
            }
        }

        for (size_t i : members) {
            const ImageState& state = states[i];
            const RasterGrid& grid = state.samples.grid;
            ColourSurface& surface = surfaces[i];
            // The nodes of a dodging surface lie at the centres of the parts of the image whose statistics they take.
            surface.extent = grid.Extent();
            if (settings.method == BalanceMethod::Dodging) {
                // Half the spacing of the nodes. For an image 800 units wide the spacing is 100,
                // so the extent shrinks by 50 a side and the nodes lie at 50, 150, ..., 750.
                const double inX = grid.cellWidth * static_cast<double>(grid.columns) / (2 * c_imageNodes);
                const double inY = grid.cellHeight * static_cast<double>(grid.rows) / (2 * c_imageNodes);
                surface.extent = {surface.extent.xMin + inX, surface.extent.yMin + inY, surface.extent.xMax - inX,
                                  surface.extent.yMax - inY};
            }
            // Limits are set only for whole-number pixel types, where low and high are the type's
            // own range.
            if (whole) {
                surface.minimum = low;
                surface.maximum = high;
            }
            const bool dodging = settings.method == BalanceMethod::Dodging;
            surface.columns = surface.rows = dodging ? c_imageNodes : 1;
            for (int band = 0; band < bands; ++band) {
                ColourSurface::Band& own = surface.bands.emplace_back();
                const std::vector<double>& stretched = state.stretched[static_cast<size_t>(band)];
                const std::vector<double> valid = Valid(stretched);
                // Set before the early exit, so that a band with too few cells still carries its
                // stretch, though no gain or offset.
                own.curve = state.stretches[static_cast<size_t>(band)];
                if (valid.size() < 2)
                    continue;
                if (settings.method == BalanceMethod::Histogram) {
                    // The raw values at the fractions lead to the target's values there.
                    const std::vector<double> raw = Quantiles(Valid(state.samples.bands[static_cast<size_t>(band)]));
                    std::vector<WKSPoint> curve;
                    for (int k = 0; k <= c_quantiles; ++k)
                        curve.push_back({raw[static_cast<size_t>(k)],
                                         targetQuantiles[static_cast<size_t>(band)][static_cast<size_t>(k)]});
                    // Replaces the stretch instead of following it, since its x are raw values
                    // already. Where many cells share one raw value, the lowest of the matching
                    // target values is kept.
                    own.curve = Increasing(std::move(curve));
                    continue;
                }
                const Moments overall = MomentsOf(valid);
                // Finds the gain and offset that take the local mean and deviation to the target's
                // at that place. A local mean of 100 and deviation of 20 against a target of 120
                // and 30 give gain 1.5 and offset -30, and 100 becomes 120. The limits of 0.1 and
                // 10 curb extreme contrast, and a flat part keeps gain 1. As the offset uses the
                // limited gain, the mean is still met exactly. The statistics are of stretched
                // values, so the pair applies after the curve.
                const auto mapTo = [&](const Moments& local, WKSPoint place) {
                    const auto [mean, deviation] = surfacesOfBands[static_cast<size_t>(band)].At(place);
                    const double gain =
                        local.deviation > 1e-9 ? std::clamp(deviation / local.deviation, 0.1, 10.0) : 1.0;
                    own.gain.push_back(gain);
                    own.offset.push_back(mean - gain * local.mean);
                };
                if (!dodging) {
                    // One node suffices here, and the target is the same at any place.
                    mapTo(overall, grid.Extent().Center());
                    continue;
                }
                // Each node takes the statistics of the part of the image about it.
                for (int r = 0; r < c_imageNodes; ++r) {
                    for (int c = 0; c < c_imageNodes; ++c) {
                        const double nodeColumn = static_cast<double>(grid.columns) * (c + 0.5) / c_imageNodes;
                        const double nodeRow = static_cast<double>(grid.rows) * (r + 0.5) / c_imageNodes;
                        // Parts half as wide again as the spacing of the nodes, so that neighbours share some cells.
                        const double halfColumns = 0.75 * static_cast<double>(grid.columns) / c_imageNodes;
                        const double halfRows = 0.75 * static_cast<double>(grid.rows) / c_imageNodes;
                        Moments local;
                        for (int64_t row = std::max<int64_t>(0, std::llround(nodeRow - halfRows));
                             row < std::min<int64_t>(grid.rows, std::llround(nodeRow + halfRows)); ++row)
                            for (int64_t column = std::max<int64_t>(0, std::llround(nodeColumn - halfColumns));
                                 column < std::min<int64_t>(grid.columns, std::llround(nodeColumn + halfColumns));
                                 ++column)
                                if (const double v = stretched[static_cast<size_t>(row * grid.columns + column)];
                                    std::isfinite(v))
                                    local.Add(v);
                        const WKSPoint place{grid.left + nodeColumn * grid.cellWidth,
                                             grid.top - nodeRow * grid.cellHeight};
                        // A part with too few valid cells uses the whole band's statistics, but
                        // still aims at the target of its own place.
                        mapTo(local.count >= c_fewest ? local : overall, place);
                    }
                }
            }
        }
    }
    return surfaces;
}

}  // namespace kessaline::kernels
