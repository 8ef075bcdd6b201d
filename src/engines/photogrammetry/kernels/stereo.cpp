#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/photogrammetry/kernels/kernels.h"
#include "host/data/las/las_file.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_store.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_degrees = 180 / std::numbers::pi;

using Vector = std::array<double, 3>;

double Dot(const Vector& a, const Vector& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double AngleBetween(const Vector& a, const Vector& b) {
    const double cosine = Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b));
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * c_degrees;
}

/// The height of the ground that a frame image's georeference was made for: its cells are the camera's distance to
/// that ground over the principal distance.
double GroundHeightOf(const FrameCamera& camera, const RasterDataset& raster) {
    const RasterGrid& grid = raster.Grid();
    return camera.z - camera.focalLength * 0.5 * (grid.cellWidth + grid.cellHeight);
}

/// The mean size of the raster's cells in the block's system.
double CellSizeOnGround(const RasterDataset& raster, const SpatialReference& reference) {
    if (const std::optional<double> placed = RpcCellSizeOf(raster, reference))
        return *placed;
    const RasterGrid& grid = raster.Grid();
    const SpatialReference own = raster.GetSpatialReference();
    if (own.IsUnknown() || reference.IsUnknown() || own.SameCoordinateSystem(reference))
        return 0.5 * (grid.cellWidth + grid.cellHeight);
    const WKSEnvelope extent = Projector(own, reference).Project(grid.Extent());
    return 0.5 *
           (extent.Width() / static_cast<double>(grid.columns) + extent.Height() / static_cast<double>(grid.rows));
}

/// A sensor as the ground sees it, in the block's system: where a place at a height is seen in the cells, and which
/// place a cell sees at a height. A frame camera, or a rational polynomial model on WGS 84.
class SensorView {
public:
    static std::optional<SensorView> Of(const RasterDataset& raster, const SpatialReference& reference) {
        SensorView view;
        if (std::optional<FrameCamera> camera = FrameCameraOf(raster)) {
            view.m_frame = std::move(camera);
            view.m_height = GroundHeightOf(*view.m_frame, raster);
            const SpatialReference own = view.m_frame->spatialReference.empty()
                                             ? reference
                                             : SpatialReference::Parse(view.m_frame->spatialReference);
            if (!own.IsUnknown() && !own.IsGeographic())
                view.m_heightUnit = own.MetersPerUnit();
            view.Between(own, reference);
            return view;
        }
        const std::unique_ptr<RasterStore> store = raster.OpenStore();
        view.m_rpc = store->Rpc();
        if (!view.m_rpc)
            return std::nullopt;
        view.Between(SpatialReference::FromEpsg(4326), reference);
        // An image that its model alone places was seen at the height about which the model was fitted.
        view.m_height =
            store->GetGeoTransform() ? view.HeightOfGeoreference(raster, reference) : view.m_rpc->MeanHeight();
        return view;
    }

    const std::optional<FrameCamera>& Frame() const { return m_frame; }
    /// The height of the ground that its georeference was made for.
    double Height() const { return m_height; }
    /// Metres in a unit of its heights: a model of rational polynomials gives them in metres, a frame camera in the
    /// unit of its system.
    double MetersPerHeightUnit() const { return m_heightUnit; }

    std::optional<WKSPoint> ToImage(WKSPoint place, double height) const {
        if (m_toModel && !(m_toModel->IsIdentity())) {
            const std::optional<WKSPoint> moved = m_toModel->Project(place);
            if (!moved)
                return std::nullopt;
            place = *moved;
        }
        if (m_frame)
            return m_frame->ToImage(place.x, place.y, height);
        return m_rpc->ToImage(place, height) ? std::optional(place) : std::nullopt;
    }

    std::optional<WKSPoint> ToGround(WKSPoint cell, double height) const {
        std::optional<WKSPoint> place;
        if (m_frame)
            place = m_frame->ToGround(cell, height);
        else if (m_rpc->ToGround(cell, height))
            place = cell;
        if (place && m_fromModel && !m_fromModel->IsIdentity())
            place = m_fromModel->Project(*place);
        return place;
    }

private:
    void Between(const SpatialReference& own, const SpatialReference& reference) {
        if (!own.IsUnknown() && !reference.IsUnknown() && !own.SameCoordinateSystem(reference)) {
            m_toModel = std::make_shared<Projector>(reference, own);
            m_fromModel = std::make_shared<Projector>(own, reference);
        }
    }

    /// The height at which the model sees the middle of the georeference's extent at the middle of the cells.
    double HeightOfGeoreference(const RasterDataset& raster, const SpatialReference& reference) const {
        const RasterGrid& grid = raster.Grid();
        WKSPoint centre{grid.left + grid.cellWidth * static_cast<double>(grid.columns) / 2,
                        grid.top - grid.cellHeight * static_cast<double>(grid.rows) / 2};
        if (const SpatialReference own = raster.GetSpatialReference();
            !own.IsUnknown() && !reference.IsUnknown() && !own.SameCoordinateSystem(reference))
            centre = Projector(own, reference).Project(centre).value_or(centre);
        const WKSPoint middle{static_cast<double>(grid.columns) / 2, static_cast<double>(grid.rows) / 2};
        double best = 0, least = HUGE_VAL;
        for (double height = -500; height <= 9000; height += 10) {
            if (const std::optional<WKSPoint> cell = ToImage(centre, height)) {
                const double miss = std::hypot(cell->x - middle.x, cell->y - middle.y);
                if (miss < least) {
                    least = miss;
                    best = height;
                }
            }
        }
        return best;
    }

    std::optional<FrameCamera> m_frame;
    std::shared_ptr<const RpcModel> m_rpc;
    std::shared_ptr<const Projector> m_toModel, m_fromModel;
    double m_height = 0, m_heightUnit = 1;
};

/// Of a sensor at a place on the ground at its height: the direction towards the sensor, as far across as up per
/// 100 of height, and the size of a cell on the ground there.
struct ViewFrom {
    Vector towards;
    double cellSize = 0;
};

/// Metres on the ground in a unit of the block's system at a place, across and along: a degree of longitude shrinks
/// towards the poles.
std::array<double, 2> MetersPerGroundUnit(const SpatialReference& reference, WKSPoint place) {
    if (reference.IsUnknown())
        return {1, 1};
    if (!reference.IsGeographic())
        return {reference.MetersPerUnit(), reference.MetersPerUnit()};
    const double degree = std::numbers::pi * reference.GetEllipsoid().semiMajorAxis / 180;
    return {degree * std::cos(place.y / c_degrees), degree};
}

/// Of a sensor at a place on the ground, in metres whatever the block's unit, so that an angle compares like with
/// like.
std::optional<ViewFrom> ViewOf(const SensorView& sensor, WKSPoint place, const SpatialReference& reference) {
    constexpr double c_rise = 100;
    const double height = sensor.Height();
    const std::optional<WKSPoint> cell = sensor.ToImage(place, height);
    if (!cell)
        return std::nullopt;
    const std::optional<WKSPoint> above = sensor.ToGround(*cell, height + c_rise);
    const std::optional<WKSPoint> next = sensor.ToGround({cell->x + 1, cell->y}, height);
    if (!above || !next)
        return std::nullopt;
    const auto [across, along] = MetersPerGroundUnit(reference, place);
    return ViewFrom{
        {(above->x - place.x) * across, (above->y - place.y) * along, c_rise * sensor.MetersPerHeightUnit()},
        std::hypot((next->x - place.x) * across, (next->y - place.y) * along)};
}

/// By how much an image is reduced before it is matched: to about half the ground spacing, since the surface is
/// taken at that spacing, and so that its longer side has at most 6000 cells.
int ReductionFor(const RasterDataset& raster, double cellOnGround, double groundSpacing) {
    constexpr int64_t c_longest = 6000;
    const int64_t longest = std::max(raster.Grid().columns, raster.Grid().rows);
    int reduction = cellOnGround > 0 ? static_cast<int>(std::floor(groundSpacing / (2 * cellOnGround))) : 1;
    reduction = std::max(reduction, static_cast<int>((longest + c_longest - 1) / c_longest));
    return std::max(1, reduction);
}

/// The image's first band as bytes, each of `reduction` by `reduction` cells the mean of those with data, stretched
/// from the least to the greatest of them. It is read in strips, so that a large image need not be held as reals.
cv::Mat ReadBytes(const RasterDataset& raster, int reduction) {
    const RasterGrid& grid = raster.Grid();
    const int columns = static_cast<int>(grid.columns), rows = static_cast<int>(grid.rows);
    const int reducedColumns = std::max(1, columns / reduction), reducedRows = std::max(1, rows / reduction);
    const std::optional<double> noData = raster.NoData(0);
    const auto valid = [&](double v) { return std::isfinite(v) && v != noData; };
    cv::Mat means(reducedRows, reducedColumns, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    const std::unique_ptr<RasterStore> store = raster.OpenCellStore();
    std::vector<double> strip;
    for (int reducedRow = 0; reducedRow < reducedRows; ++reducedRow) {
        const int first = reducedRow * reduction;
        const int count = std::min(reduction, rows - first);
        strip.resize(static_cast<size_t>(columns) * static_cast<size_t>(count));
        store->Read(0, {0, first, columns, count}, strip.data());
        for (int reducedColumn = 0; reducedColumn < reducedColumns; ++reducedColumn) {
            double sum = 0;
            int cells = 0;
            for (int r = 0; r < count; ++r)
                for (int c = reducedColumn * reduction; c < std::min(columns, (reducedColumn + 1) * reduction); ++c)
                    if (const double v = strip[static_cast<size_t>(r) * columns + c]; valid(v)) {
                        sum += v;
                        ++cells;
                    }
            if (cells > 0)
                means.at<float>(reducedRow, reducedColumn) = static_cast<float>(sum / cells);
        }
    }
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (int r = 0; r < means.rows; ++r)
        for (int c = 0; c < means.cols; ++c)
            if (const float v = means.at<float>(r, c); std::isfinite(v)) {
                low = std::min<double>(low, v);
                high = std::max<double>(high, v);
            }
    // 0 is kept for cells without data, and for those beyond the image once it is turned.
    const double factor = high > low ? 254.0 / (high - low) : 0;
    cv::Mat bytes(means.rows, means.cols, CV_8U);
    for (int r = 0; r < means.rows; ++r)
        for (int c = 0; c < means.cols; ++c) {
            const float v = means.at<float>(r, c);
            bytes.at<uint8_t>(r, c) = std::isfinite(v) ? cv::saturate_cast<uint8_t>(1 + (v - low) * factor) : 0;
        }
    return bytes;
}

/// The camera of an image reduced by the factor.
FrameCamera Reduced(FrameCamera camera, int reduction) {
    camera.focalLength /= reduction;
    camera.principalPoint = {camera.principalPoint.x / reduction, camera.principalPoint.y / reduction};
    return camera;
}

/// A frame camera in the terms of the matcher: cells from the first cell's centre, the camera's z axis forwards and
/// its y axis down the image, about a local origin.
struct PinholeCamera {
    cv::Mat intrinsics, rotation, translation;
};

PinholeCamera PinholeOf(const FrameCamera& camera, const Vector& origin) {
    PinholeCamera pinhole;
    pinhole.intrinsics = (cv::Mat_<double>(3, 3) << camera.focalLength, 0, camera.principalPoint.x - 0.5, 0,
                          camera.focalLength, camera.principalPoint.y - 0.5, 0, 0, 1);
    const auto m = camera.Rotation();
    pinhole.rotation = cv::Mat(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pinhole.rotation.at<double>(i, j) = (i == 0 ? 1 : -1) * m[static_cast<size_t>(i)][static_cast<size_t>(j)];
    const cv::Mat centre = (cv::Mat_<double>(3, 1) << camera.x - origin[0], camera.y - origin[1], camera.z - origin[2]);
    pinhole.translation = -pinhole.rotation * centre;
    return pinhole;
}

/// The range of disparities between two rectified images, from the features that both show on one line; a wide
/// range where too few are found.
std::pair<int, int> DisparityRange(const cv::Mat& fullLeft, const cv::Mat& fullRight) {
    // Found on the images reduced to at most 1200 cells along their longer side, which the features need no more.
    constexpr int c_longest = 1200;
    const double scale = std::min(1.0, static_cast<double>(c_longest) / std::max(fullLeft.cols, fullLeft.rows));
    cv::Mat left = fullLeft, right = fullRight;
    if (scale < 1) {
        cv::resize(fullLeft, left, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::resize(fullRight, right, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(4000);
    std::vector<cv::KeyPoint> leftPoints, rightPoints;
    cv::Mat leftDescriptors, rightDescriptors;
    sift->detectAndCompute(left, cv::noArray(), leftPoints, leftDescriptors);
    sift->detectAndCompute(right, cv::noArray(), rightPoints, rightDescriptors);
    std::vector<double> disparities;
    if (!leftDescriptors.empty() && !rightDescriptors.empty()) {
        std::vector<std::vector<cv::DMatch>> matches;
        cv::BFMatcher(cv::NORM_L2).knnMatch(leftDescriptors, rightDescriptors, matches, 2);
        for (const std::vector<cv::DMatch>& match : matches) {
            if (match.size() < 2 || match[0].distance > 0.75 * match[1].distance)
                continue;
            const cv::Point2f a = leftPoints[static_cast<size_t>(match[0].queryIdx)].pt;
            const cv::Point2f b = rightPoints[static_cast<size_t>(match[0].trainIdx)].pt;
            if (std::abs(a.y - b.y) * std::max(1.0, 1 / scale) < 2 + 1 / scale)
                disparities.push_back((a.x - b.x) / scale);
        }
    }
    if (disparities.size() < 8)
        return {0, std::max(16, fullLeft.cols / 2)};
    std::ranges::sort(disparities);
    const auto at = [&](double share) {
        return disparities[static_cast<size_t>(share * static_cast<double>(disparities.size() - 1))];
    };
    const double low = at(0.02), high = at(0.98);
    const double margin = std::max(8.0, 0.15 * (high - low)) + 2 / scale;
    return {static_cast<int>(std::floor(low - margin)), static_cast<int>(std::ceil(high + margin))};
}

/// Disparities of the left image's cells, NaN where none was found: left x minus right x on the same line.
cv::Mat SemiGlobalDisparities(const cv::Mat& left, const cv::Mat& right, std::pair<int, int> range, bool eightPaths) {
    constexpr int c_block = 5;
    const int count = std::max(16, (range.second - range.first + 15) / 16 * 16);
    const cv::Ptr<cv::StereoSGBM> matcher =
        cv::StereoSGBM::create(range.first, count, c_block, 8 * c_block * c_block, 32 * c_block * c_block, 1, 0, 10,
                               100, 2, eightPaths ? cv::StereoSGBM::MODE_HH : cv::StereoSGBM::MODE_SGBM);
    cv::Mat fixed;
    matcher->compute(left, right, fixed);
    cv::Mat disparities(left.size(), CV_32F);
    for (int r = 0; r < left.rows; ++r)
        for (int c = 0; c < left.cols; ++c) {
            const int16_t value = fixed.at<int16_t>(r, c);
            disparities.at<float>(r, c) =
                value < range.first * 16 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(value) / 16;
        }
    // Where either image has no data the matcher sees flat black, which is no ground.
    for (int r = 0; r < left.rows; ++r)
        for (int c = 0; c < left.cols; ++c)
            if (left.at<uint8_t>(r, c) == 0)
                disparities.at<float>(r, c) = std::numeric_limits<float>::quiet_NaN();
    return disparities;
}

/// Disparities by normalised cross-correlation of windows of the left image along the right image's line, at every
/// `step`-th cell; NaN elsewhere and where no window correlates well.
cv::Mat EpipolarDisparities(const cv::Mat& left, const cv::Mat& right, std::pair<int, int> range, int step,
                            const Poll& poll) {
    constexpr int c_radius = 5;
    constexpr double c_threshold = 0.8;
    cv::Mat disparities(left.size(), CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    std::vector<int> rows;
    // On the same cells as those that the points are taken from.
    for (int r = 0; r < left.rows - c_radius; r += step)
        if (r >= c_radius)
            rows.push_back(r);
    ParallelFor(rows.size(), [&](size_t i) {
        poll();
        const int r = rows[i];
        for (int c = (c_radius + step - 1) / step * step; c < left.cols - c_radius; c += step) {
            const int from = std::max(c_radius, c - range.second),
                      to = std::min(right.cols - c_radius - 1, c - range.first);
            if (to - from < 3)
                continue;
            const cv::Mat window = left(cv::Rect(c - c_radius, r - c_radius, 2 * c_radius + 1, 2 * c_radius + 1));
            cv::Scalar mean, deviation;
            cv::meanStdDev(window, mean, deviation);
            if (deviation[0] < 2 || static_cast<size_t>(cv::countNonZero(window)) < window.total())
                continue;
            const cv::Mat strip =
                right(cv::Rect(from - c_radius, r - c_radius, to - from + 2 * c_radius + 1, 2 * c_radius + 1));
            cv::Mat scores;
            cv::matchTemplate(strip, window, scores, cv::TM_CCOEFF_NORMED);
            cv::Point best;
            double top = 0;
            cv::minMaxLoc(scores, nullptr, &top, nullptr, &best);
            if (top < c_threshold || best.x == 0 || best.x == scores.cols - 1)
                continue;
            // The peak between the cells, by the parabola through it and its neighbours.
            const float a = scores.at<float>(0, best.x - 1), b = scores.at<float>(0, best.x),
                        d = scores.at<float>(0, best.x + 1);
            const double denominator = a - 2 * b + d;
            const double shift = denominator < 0 ? 0.5 * (a - d) / denominator : 0;
            disparities.at<float>(r, c) = static_cast<float>(c - (from + best.x + shift));
        }
    });
    return disparities;
}

}  // namespace

}  // namespace kessaline

namespace kessaline::kernels {

std::vector<StereoPair> Kernels::FindStereoPairs(std::span<const StereoImage> images,
                                                 const StereoPairSettings& settings, const SpatialReference& reference,
                                                 const Poll& poll) {
    std::vector<std::optional<SensorView>> sensors(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        sensors[i] = SensorView::Of(images[i].raster, reference);
    std::vector<StereoPair> pairs;
    for (size_t i = 0; i < images.size(); ++i) {
        for (size_t j = i + 1; j < images.size(); ++j) {
            poll();
            if (!sensors[i] || !sensors[j] || images[i].footprint.IsEmpty() || images[j].footprint.IsEmpty())
                continue;
            if (!images[i].footprint.Envelope().Intersects(images[j].footprint.Envelope()))
                continue;
            StereoPair pair{.first = images[i].id, .second = images[j].id};
            pair.overlap = Intersect(images[i].footprint, images[j].footprint);
            const double smaller = std::min(images[i].footprint.Area(), images[j].footprint.Area());
            pair.overlapShare = smaller > 0 ? pair.overlap.Area() / smaller : 0;
            if (pair.overlap.IsEmpty() || pair.overlapShare < settings.minimumOverlap)
                continue;
            const WKSPoint centre = pair.overlap.Envelope().Center();
            const std::optional<ViewFrom> a = ViewOf(*sensors[i], centre, reference),
                                          b = ViewOf(*sensors[j], centre, reference);
            if (!a || !b)
                continue;
            pair.intersectionAngle = AngleBetween(a->towards, b->towards);
            if (pair.intersectionAngle < settings.minimumAngle || pair.intersectionAngle > settings.maximumAngle)
                continue;
            // Only frame cameras have an omega and a phi.
            if (sensors[i]->Frame() && sensors[j]->Frame()) {
                const FrameCamera& fa = *sensors[i]->Frame();
                const FrameCamera& fb = *sensors[j]->Frame();
                pair.omegaPhiDifference = std::max(std::abs(fa.omega - fb.omega), std::abs(fa.phi - fb.phi));
            }
            if (settings.maximumOmegaPhiDifference >= 0 && pair.omegaPhiDifference > settings.maximumOmegaPhiDifference)
                continue;
            pair.gsdRatio = std::max(a->cellSize, b->cellSize) / std::max(1e-12, std::min(a->cellSize, b->cellSize));
            if (settings.maximumGsdRatio >= 0 && pair.gsdRatio > settings.maximumGsdRatio)
                continue;
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

namespace {

/// The cells' value at a position in them, bilinear; 0 beyond them or next to a cell without data.
uint8_t Sample(const cv::Mat& bytes, WKSPoint cell) {
    const double x = cell.x - 0.5, y = cell.y - 0.5;
    const int c = static_cast<int>(std::floor(x)), r = static_cast<int>(std::floor(y));
    if (c < 0 || r < 0 || c + 1 >= bytes.cols || r + 1 >= bytes.rows)
        return 0;
    const double fx = x - c, fy = y - r;
    const double a = bytes.at<uint8_t>(r, c), b = bytes.at<uint8_t>(r, c + 1), d = bytes.at<uint8_t>(r + 1, c),
                 e = bytes.at<uint8_t>(r + 1, c + 1);
    if (a == 0 || b == 0 || d == 0 || e == 0)
        return 0;
    return cv::saturate_cast<uint8_t>((a * (1 - fx) + b * fx) * (1 - fy) + (d * (1 - fx) + e * fx) * fy);
}

/// The place and height that two sensors see at the two positions, by Gauss-Newton from a first guess; none where it
/// does not meet them within a cell.
std::optional<SurfacePoint> Intersect(const SensorView& a, const SensorView& b, WKSPoint cellA, WKSPoint cellB,
                                      SurfacePoint guess) {
    const auto residuals = [&](const SurfacePoint& p, std::array<double, 4>& r) {
        const std::optional<WKSPoint> inA = a.ToImage({p.x, p.y}, p.z), inB = b.ToImage({p.x, p.y}, p.z);
        if (!inA || !inB)
            return false;
        r = {inA->x - cellA.x, inA->y - cellA.y, inB->x - cellB.x, inB->y - cellB.y};
        return true;
    };
    SurfacePoint p = guess;
    std::array<double, 4> r{};
    for (int iteration = 0; iteration < 8; ++iteration) {
        if (!residuals(p, r))
            return std::nullopt;
        cv::Mat jacobian(4, 3, CV_64F), value(4, 1, CV_64F, r.data());
        constexpr double c_step = 0.1;
        for (int k = 0; k < 3; ++k) {
            SurfacePoint q = p;
            (k == 0 ? q.x : k == 1 ? q.y : q.z) += c_step;
            std::array<double, 4> moved{};
            if (!residuals(q, moved))
                return std::nullopt;
            for (int i = 0; i < 4; ++i)
                jacobian.at<double>(i, k) = (moved[static_cast<size_t>(i)] - r[static_cast<size_t>(i)]) / c_step;
        }
        cv::Mat delta;
        if (!cv::solve(jacobian, -value, delta, cv::DECOMP_SVD))
            return std::nullopt;
        p.x += delta.at<double>(0);
        p.y += delta.at<double>(1);
        p.z += delta.at<double>(2);
        if (cv::norm(delta) < 1e-3)
            break;
    }
    if (!residuals(p, r) || std::hypot(r[0], r[1]) > 1 || std::hypot(r[2], r[3]) > 1)
        return std::nullopt;
    return p;
}

/// Matching on the ground: both images resampled onto one grid over the overlap at the height their georeferences
/// were made for, its rows along the way in which a place's height moves it between them, so that those rows are
/// the epipolar lines; the heights then follow from where each sensor sees the matched cells.
std::vector<SurfacePoint> MatchOnTheGround(const SensorView& a, const SensorView& b, const RasterDataset& first,
                                           const RasterDataset& second, const Geometry& overlap,
                                           const SpatialReference& reference, DenseMatching method,
                                           double groundSpacing, const Poll& poll) {
    const double cell = 0.5 * (CellSizeOnGround(first, reference) + CellSizeOnGround(second, reference));
    const int reductionA = ReductionFor(first, cell, groundSpacing),
              reductionB = ReductionFor(second, cell, groundSpacing);
    const cv::Mat imageA = ReadBytes(first, reductionA), imageB = ReadBytes(second, reductionB);
    const double spacing = cell * std::min(reductionA, reductionB);
    const double height = 0.5 * (a.Height() + b.Height());
    const WKSEnvelope extent = overlap.Envelope();
    const WKSPoint centre = extent.Center();
    // How far a place 100 above the height moves on each image's ground.
    constexpr double c_rise = 100;
    const auto shift = [&](const SensorView& sensor) -> std::optional<WKSPoint> {
        const std::optional<WKSPoint> cell = sensor.ToImage(centre, height + c_rise);
        const std::optional<WKSPoint> place = cell ? sensor.ToGround(*cell, height) : std::nullopt;
        return place ? std::optional(WKSPoint{place->x - centre.x, place->y - centre.y}) : std::nullopt;
    };
    const std::optional<WKSPoint> shiftA = shift(a), shiftB = shift(b);
    if (!shiftA || !shiftB)
        return {};
    const WKSPoint along{shiftA->x - shiftB->x, shiftA->y - shiftB->y};
    const double parallax = std::hypot(along.x, along.y);
    if (!(parallax > 0))
        return {};
    const WKSPoint e1{along.x / parallax, along.y / parallax}, e2{e1.y, -e1.x};
    // The grid, in cells along e1 and e2 from the centre, covering the overlap.
    double uMin = HUGE_VAL, uMax = -HUGE_VAL, vMin = HUGE_VAL, vMax = -HUGE_VAL;
    for (const WKSPoint corner : {WKSPoint{extent.xMin, extent.yMin}, WKSPoint{extent.xMin, extent.yMax},
                                  WKSPoint{extent.xMax, extent.yMin}, WKSPoint{extent.xMax, extent.yMax}}) {
        const double u = (corner.x - centre.x) * e1.x + (corner.y - centre.y) * e1.y;
        const double v = (corner.x - centre.x) * e2.x + (corner.y - centre.y) * e2.y;
        uMin = std::min(uMin, u), uMax = std::max(uMax, u), vMin = std::min(vMin, v), vMax = std::max(vMax, v);
    }
    const int columns = static_cast<int>(std::ceil((uMax - uMin) / cell)),
              rows = static_cast<int>(std::ceil((vMax - vMin) / cell));
    if (columns < 16 || rows < 16 || static_cast<int64_t>(columns) * rows > 100'000'000)
        return {};
    const auto ground = [&](double column, double row) {
        const double u = uMin + column * spacing, v = vMin + row * spacing;
        return WKSPoint{centre.x + u * e1.x + v * e2.x, centre.y + u * e1.y + v * e2.y};
    };
    cv::Mat left(rows, columns, CV_8U, cv::Scalar(0)), right(rows, columns, CV_8U, cv::Scalar(0));
    ParallelFor(static_cast<size_t>(rows), [&](size_t i) {
        const int r = static_cast<int>(i);
        for (int c = 0; c < columns; ++c) {
            const WKSPoint place = ground(c, r);
            if (const std::optional<WKSPoint> inA = a.ToImage(place, height))
                left.at<uint8_t>(r, c) = Sample(imageA, {inA->x / reductionA, inA->y / reductionA});
            if (const std::optional<WKSPoint> inB = b.ToImage(place, height))
                right.at<uint8_t>(r, c) = Sample(imageB, {inB->x / reductionB, inB->y / reductionB});
        }
    });
    poll();
    // A place above the height lies further along e1 on a's grid than on b's: a is the left image.
    const int step = std::max(1, static_cast<int>(std::lround(groundSpacing / spacing)));
    const std::pair<int, int> range = DisparityRange(left, right);
    const cv::Mat disparities =
        method == DenseMatching::Epipolar
            ? EpipolarDisparities(left, right, range, step, poll)
            : SemiGlobalDisparities(left, right, range, method == DenseMatching::EnhancedSemiGlobal);
    poll();
    std::vector<std::vector<SurfacePoint>> found(static_cast<size_t>(rows));
    const double perCell = c_rise * spacing / parallax;
    ParallelFor(static_cast<size_t>(rows), [&](size_t i) {
        const int r = static_cast<int>(i);
        if (r % step != 0)
            return;
        for (int c = 0; c < columns; c += step) {
            const float d = disparities.at<float>(r, c);
            if (!std::isfinite(d))
                continue;
            const WKSPoint onA = ground(c + 0.5, r + 0.5), onB = ground(c + 0.5 - d, r + 0.5);
            const std::optional<WKSPoint> cellA = a.ToImage(onA, height), cellB = b.ToImage(onB, height);
            if (!cellA || !cellB)
                continue;
            // The first guess: the height from the disparity, the place moved back by it on a's ground.
            const double rise = d * perCell;
            const SurfacePoint guess{onA.x - shiftA->x * rise / c_rise, onA.y - shiftA->y * rise / c_rise,
                                     height + rise};
            if (const std::optional<SurfacePoint> point = Intersect(a, b, *cellA, *cellB, guess))
                found[i].push_back(*point);
        }
    });
    std::vector<SurfacePoint> points;
    for (const std::vector<SurfacePoint>& row : found)
        points.insert(points.end(), row.begin(), row.end());
    return points;
}

}  // namespace

std::vector<SurfacePoint> Kernels::MatchStereoPair(const RasterDataset& first, const RasterDataset& second,
                                                   const Geometry& overlap, const SpatialReference& reference,
                                                   DenseMatching method, double groundSpacing, const Poll& poll) {
    const std::optional<FrameCamera> cameraA = FrameCameraOf(first), cameraB = FrameCameraOf(second);
    if (!cameraA || !cameraB) {
        const std::optional<SensorView> a = SensorView::Of(first, reference), b = SensorView::Of(second, reference);
        if (!a || !b)
            throw Error(Format("{} has no model of its sensor (a frame camera or RPC), and cannot be matched into a "
                               "surface.",
                               a ? second.Path() : first.Path()),
                        E_INVALIDARG);
        return MatchOnTheGround(*a, *b, first, second, overlap, reference, method, groundSpacing, poll);
    }
    // Matched at about half the ground spacing.
    const int reduction =
        ReductionFor(first, (cameraA->z - GroundHeightOf(*cameraA, first)) / cameraA->focalLength, groundSpacing);
    const FrameCamera reducedA = Reduced(*cameraA, reduction), reducedB = Reduced(*cameraB, reduction);
    const Vector origin{cameraA->x, cameraA->y, cameraA->z};
    const PinholeCamera a = PinholeOf(reducedA, origin), b = PinholeOf(reducedB, origin);
    const cv::Mat imageA = ReadBytes(first, reduction), imageB = ReadBytes(second, reduction);
    poll();

    // Both images turned so that a place lies on the same line of each, and that line is the epipolar line.
    const cv::Mat relative = b.rotation * a.rotation.t();
    const cv::Mat baseline = b.translation - relative * a.translation;
    const cv::Size size(std::max(imageA.cols, imageB.cols), std::max(imageA.rows, imageB.rows));
    cv::Mat rectifyA, rectifyB, projectA, projectB, reprojection;
    cv::stereoRectify(a.intrinsics, cv::noArray(), b.intrinsics, cv::noArray(), size, relative, baseline, rectifyA,
                      rectifyB, projectA, projectB, reprojection, cv::CALIB_ZERO_DISPARITY, 0, size);
    cv::Mat mapX, mapY, rectifiedA, rectifiedB;
    cv::initUndistortRectifyMap(a.intrinsics, cv::noArray(), rectifyA, projectA, size, CV_32FC1, mapX, mapY);
    cv::remap(imageA, rectifiedA, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
    cv::initUndistortRectifyMap(b.intrinsics, cv::noArray(), rectifyB, projectB, size, CV_32FC1, mapX, mapY);
    cv::remap(imageB, rectifiedB, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
    poll();

    // Matched along lines: a vertical pair is matched transposed, and the image on the left is the one whose places
    // lie further right.
    const bool vertical = std::abs(projectB.at<double>(1, 3)) > std::abs(projectB.at<double>(0, 3));
    const double shift = vertical ? projectB.at<double>(1, 3) : projectB.at<double>(0, 3);
    if (vertical) {
        rectifiedA = rectifiedA.t();
        rectifiedB = rectifiedB.t();
    }
    const bool swapped = shift > 0;
    const cv::Mat& left = swapped ? rectifiedB : rectifiedA;
    const cv::Mat& right = swapped ? rectifiedA : rectifiedB;

    const double focal = projectA.at<double>(0, 0);
    const double height = GroundHeightOf(*cameraA, first);
    const double cellOnGround = std::max(1e-9, (cameraA->z - height) / focal);
    const int step = std::max(1, static_cast<int>(std::lround(groundSpacing / cellOnGround)));
    const std::pair<int, int> range = DisparityRange(left, right);
    poll();
    const cv::Mat disparities =
        method == DenseMatching::Epipolar
            ? EpipolarDisparities(left, right, range, step, poll)
            : SemiGlobalDisparities(left, right, range, method == DenseMatching::EnhancedSemiGlobal);
    poll();

    std::vector<cv::Point2d> placesA, placesB;
    for (int r = 0; r < disparities.rows; r += step)
        for (int c = 0; c < disparities.cols; c += step) {
            const float d = disparities.at<float>(r, c);
            if (!std::isfinite(d))
                continue;
            cv::Point2d onLeft(c, r), onRight(c - d, r);
            if (vertical) {
                onLeft = {onLeft.y, onLeft.x};
                onRight = {onRight.y, onRight.x};
            }
            placesA.push_back(swapped ? onRight : onLeft);
            placesB.push_back(swapped ? onLeft : onRight);
        }
    std::vector<SurfacePoint> points;
    if (placesA.empty())
        return points;
    cv::Mat homogeneous;
    cv::triangulatePoints(projectA, projectB, placesA, placesB, homogeneous);
    homogeneous.convertTo(homogeneous, CV_64F);
    // From the first rectified camera's axes to the first camera's, then to the ground's.
    const cv::Mat toGround = a.rotation.t() * rectifyA.t();
    points.reserve(placesA.size());
    for (int i = 0; i < homogeneous.cols; ++i) {
        const double w = homogeneous.at<double>(3, i);
        if (!(std::abs(w) > 1e-12))
            continue;
        const cv::Mat rectified = (cv::Mat_<double>(3, 1) << homogeneous.at<double>(0, i) / w,
                                   homogeneous.at<double>(1, i) / w, homogeneous.at<double>(2, i) / w);
        if (rectified.at<double>(2, 0) <= 0)
            continue;
        const cv::Mat ground = toGround * rectified;
        const SurfacePoint point{ground.at<double>(0, 0) + origin[0], ground.at<double>(1, 0) + origin[1],
                                 ground.at<double>(2, 0) + origin[2]};
        // Both cameras must see it within their cells, below them.
        const auto within = [](const FrameCamera& camera, const cv::Mat& image, const SurfacePoint& p) {
            const std::optional<WKSPoint> cell = camera.ToImage(p.x, p.y, p.z);
            return cell && p.z < camera.z && cell->x >= 0 && cell->y >= 0 && cell->x <= image.cols &&
                   cell->y <= image.rows;
        };
        if (std::isfinite(point.z) && within(reducedA, imageA, point) && within(reducedB, imageB, point))
            points.push_back(point);
    }
    // Into the block's system, from the first camera's.
    const SpatialReference own =
        cameraA->spatialReference.empty() ? reference : SpatialReference::Parse(cameraA->spatialReference);
    if (!own.IsUnknown() && !reference.IsUnknown() && !own.SameCoordinateSystem(reference)) {
        const Projector projector(own, reference);
        for (SurfacePoint& point : points)
            if (const std::optional<WKSPoint> moved = projector.Project(WKSPoint{point.x, point.y})) {
                point.x = moved->x;
                point.y = moved->y;
            }
    }
    return points;
}

}  // namespace kessaline::kernels
