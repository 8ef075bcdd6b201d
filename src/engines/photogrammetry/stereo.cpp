#include "engines/photogrammetry/stereo.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "host/data/las/las_file.h"
#include "host/data/raster/raster_store.h"
#include "host/geometry/predicates.h"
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

/// The image's first band as bytes, stretched from its least to its greatest value.
cv::Mat ReadBytes(const RasterDataset& raster) {
    const RasterGrid& grid = raster.Grid();
    const int columns = static_cast<int>(grid.columns), rows = static_cast<int>(grid.rows);
    std::vector<double> values(static_cast<size_t>(columns) * rows);
    raster.OpenCellStore()->Read(0, {0, 0, columns, rows}, values.data());
    const std::optional<double> noData = raster.NoData(0);
    const auto valid = [&](double v) { return std::isfinite(v) && v != noData; };
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (double v : values)
        if (valid(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    // 0 is kept for cells without data, and for those beyond the image once it is turned.
    const double factor = high > low ? 254.0 / (high - low) : 0;
    cv::Mat bytes(rows, columns, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double v = values[static_cast<size_t>(r) * columns + c];
            bytes.at<uint8_t>(r, c) = valid(v) ? cv::saturate_cast<uint8_t>(1 + (v - low) * factor) : 0;
        }
    return bytes;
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
std::pair<int, int> DisparityRange(const cv::Mat& left, const cv::Mat& right) {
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
            if (std::abs(a.y - b.y) < 2)
                disparities.push_back(a.x - b.x);
        }
    }
    if (disparities.size() < 8)
        return {0, std::max(16, left.cols / 2)};
    std::ranges::sort(disparities);
    const auto at = [&](double share) {
        return disparities[static_cast<size_t>(share * static_cast<double>(disparities.size() - 1))];
    };
    const double low = at(0.02), high = at(0.98);
    const double margin = std::max(8.0, 0.15 * (high - low));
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

std::optional<FrameCamera> FrameCameraOf(const RasterDataset& raster) {
    const std::map<String, String> metadata = raster.OpenStore()->Metadata();
    const auto found = metadata.find(String(c_frameCameraKey));
    if (found == metadata.end())
        return std::nullopt;
    return FrameCamera::FromJson(found->second);
}

std::vector<StereoPair> FindStereoPairs(std::span<const StereoImage> images, const StereoPairSettings& settings,
                                        const Poll& poll) {
    std::vector<std::optional<FrameCamera>> cameras(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        cameras[i] = FrameCameraOf(images[i].raster);
    std::vector<StereoPair> pairs;
    for (size_t i = 0; i < images.size(); ++i) {
        for (size_t j = i + 1; j < images.size(); ++j) {
            poll();
            if (!cameras[i] || !cameras[j] || images[i].footprint.IsEmpty() || images[j].footprint.IsEmpty())
                continue;
            const FrameCamera& a = *cameras[i];
            const FrameCamera& b = *cameras[j];
            if (!images[i].footprint.Envelope().Intersects(images[j].footprint.Envelope()))
                continue;
            StereoPair pair{.first = images[i].id, .second = images[j].id};
            pair.overlap = Intersect(images[i].footprint, images[j].footprint);
            const double smaller = std::min(images[i].footprint.Area(), images[j].footprint.Area());
            pair.overlapShare = smaller > 0 ? pair.overlap.Area() / smaller : 0;
            if (pair.overlap.IsEmpty() || pair.overlapShare < settings.minimumOverlap)
                continue;
            const double height = 0.5 * (GroundHeightOf(a, images[i].raster) + GroundHeightOf(b, images[j].raster));
            const WKSPoint centre = pair.overlap.Envelope().Center();
            const Vector toA{a.x - centre.x, a.y - centre.y, a.z - height};
            const Vector toB{b.x - centre.x, b.y - centre.y, b.z - height};
            pair.intersectionAngle = AngleBetween(toA, toB);
            if (pair.intersectionAngle < settings.minimumAngle || pair.intersectionAngle > settings.maximumAngle)
                continue;
            pair.omegaPhiDifference = std::max(std::abs(a.omega - b.omega), std::abs(a.phi - b.phi));
            if (settings.maximumOmegaPhiDifference >= 0 && pair.omegaPhiDifference > settings.maximumOmegaPhiDifference)
                continue;
            const double gsdA = std::sqrt(Dot(toA, toA)) / a.focalLength;
            const double gsdB = std::sqrt(Dot(toB, toB)) / b.focalLength;
            pair.gsdRatio = std::max(gsdA, gsdB) / std::min(gsdA, gsdB);
            if (settings.maximumGsdRatio >= 0 && pair.gsdRatio > settings.maximumGsdRatio)
                continue;
            pairs.push_back(std::move(pair));
        }
    }
    return pairs;
}

std::optional<DenseMatching> DenseMatchingOfKeyword(StringView keyword) {
    const StringView text = Trim(keyword);
    if (EqualsNoCase(text, "ETM"))
        return DenseMatching::Epipolar;
    if (EqualsNoCase(text, "SGM"))
        return DenseMatching::SemiGlobal;
    if (EqualsNoCase(text, "ESGM"))
        return DenseMatching::EnhancedSemiGlobal;
    return std::nullopt;
}

std::vector<SurfacePoint> MatchStereoPair(const RasterDataset& first, const RasterDataset& second, DenseMatching method,
                                          double groundSpacing, const Poll& poll) {
    const std::optional<FrameCamera> cameraA = FrameCameraOf(first), cameraB = FrameCameraOf(second);
    if (!cameraA || !cameraB)
        throw Error(Format("{} has no frame camera, and only images of frame cameras are matched into surfaces.",
                           cameraA ? second.Path() : first.Path()),
                    E_INVALIDARG);
    const Vector origin{cameraA->x, cameraA->y, cameraA->z};
    const PinholeCamera a = PinholeOf(*cameraA, origin), b = PinholeOf(*cameraB, origin);
    const cv::Mat imageA = ReadBytes(first), imageB = ReadBytes(second);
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
        const auto within = [](const FrameCamera& camera, const RasterDataset& raster, const SurfacePoint& p) {
            const std::optional<WKSPoint> cell = camera.ToImage(p.x, p.y, p.z);
            return cell && p.z < camera.z && cell->x >= 0 && cell->y >= 0 &&
                   cell->x <= static_cast<double>(raster.Grid().columns) &&
                   cell->y <= static_cast<double>(raster.Grid().rows);
        };
        if (std::isfinite(point.z) && within(*cameraA, first, point) && within(*cameraB, second, point))
            points.push_back(point);
    }
    return points;
}

SurfaceGrid MergeSurfacePoints(std::span<const SurfacePoint> points, double spacing, double objectSize) {
    SurfaceGrid surface;
    if (points.empty() || !(spacing > 0))
        return surface;
    WKSEnvelope extent;
    for (const SurfacePoint& point : points)
        extent.Include(WKSPoint{point.x, point.y});
    // Cells of the spacing, on whole multiples of it.
    const double left = std::floor(extent.xMin / spacing) * spacing, top = std::ceil(extent.yMax / spacing) * spacing;
    surface.grid = {.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((extent.xMax - left) / spacing))),
                    .rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((top - extent.yMin) / spacing))),
                    .left = left,
                    .top = top,
                    .cellWidth = spacing,
                    .cellHeight = spacing};
    const int64_t columns = surface.grid.columns, rows = surface.grid.rows;
    if (columns * rows > 400'000'000)
        throw Error(Format("A surface of {} by {} cells is too large; choose a coarser ground spacing.", columns, rows),
                    E_INVALIDARG);
    std::vector<std::vector<double>> cells(static_cast<size_t>(columns * rows));
    for (const SurfacePoint& point : points) {
        const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(surface.grid.ColumnAt(point.x)), 0, columns - 1);
        const int64_t r = std::clamp<int64_t>(static_cast<int64_t>(surface.grid.RowAt(point.y)), 0, rows - 1);
        cells[static_cast<size_t>(r * columns + c)].push_back(point.z);
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return std::numeric_limits<double>::quiet_NaN();
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    std::vector<double> first(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        first[i] = median(cells[i]);
    surface.heights.resize(cells.size());
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            std::vector<double>& own = cells[static_cast<size_t>(r * columns + c)];
            if (objectSize > 0 && !own.empty()) {
                std::vector<double> around;
                for (int64_t i = std::max<int64_t>(0, r - 1); i <= std::min(rows - 1, r + 1); ++i)
                    for (int64_t j = std::max<int64_t>(0, c - 1); j <= std::min(columns - 1, c + 1); ++j)
                        if (const double h = first[static_cast<size_t>(i * columns + j)]; std::isfinite(h))
                            around.push_back(h);
                const double local = median(around);
                std::erase_if(own, [&](double z) { return std::abs(z - local) > objectSize; });
            }
            surface.heights[static_cast<size_t>(r * columns + c)] = median(own);
        }
    }
    return surface;
}

void WriteSurfacePoints(std::span<const SurfacePoint> points, const SpatialReference& reference,
                        const std::filesystem::path& path) {
    LasHeader header{.versionMinor = 2, .pointFormat = 0, .wkt = reference.Wkt()};
    header.scale[0] = header.scale[1] = header.scale[2] = 0.001;
    if (!points.empty()) {
        header.offset[0] = std::floor(points.front().x);
        header.offset[1] = std::floor(points.front().y);
    }
    LasWriter writer(path, header);
    std::vector<LasPoint> batch;
    for (const SurfacePoint& point : points) {
        batch.push_back({.x = point.x, .y = point.y, .z = point.z, .classification = 1});
        if (batch.size() == 65536) {
            writer.Write(batch);
            batch.clear();
        }
    }
    writer.Write(batch);
    writer.Commit();
}

std::vector<SurfacePoint> ReadSurfacePoints(const std::filesystem::path& path) {
    LasReader reader(path);
    std::vector<SurfacePoint> points;
    for (std::vector<LasPoint> batch; reader.Read(batch);)
        for (const LasPoint& point : batch)
            if (!point.withheld)
                points.push_back({point.x, point.y, point.z});
    return points;
}

void WriteSurfaceMesh(const SurfaceGrid& surface, const String& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw Error(Format("{} cannot be written.", path), E_FAIL);
    const int64_t columns = surface.grid.columns, rows = surface.grid.rows;
    std::vector<int64_t> vertex(surface.heights.size(), 0);
    int64_t next = 1;
    out << "# A surface of " << columns << " by " << rows << " cells of " << surface.grid.cellWidth << "\n";
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(r * columns + c);
            if (!std::isfinite(surface.heights[at]))
                continue;
            const WKSPoint centre = surface.grid.CellCenter(c, r);
            out << Format("v {:.3f} {:.3f} {:.3f}\n", centre.x, centre.y, surface.heights[at]);
            vertex[at] = next++;
        }
    for (int64_t r = 0; r + 1 < rows; ++r)
        for (int64_t c = 0; c + 1 < columns; ++c) {
            const int64_t a = vertex[static_cast<size_t>(r * columns + c)],
                          b = vertex[static_cast<size_t>(r * columns + c + 1)],
                          d = vertex[static_cast<size_t>((r + 1) * columns + c)],
                          e = vertex[static_cast<size_t>((r + 1) * columns + c + 1)];
            if (a && b && d && e)
                // Counter-clockwise seen from above: rows run south.
                out << Format("f {} {} {}\nf {} {} {}\n", a, d, b, b, d, e);
        }
    out.flush();
    if (!out)
        throw Error(Format("{} could not be written whole.", path), E_FAIL);
}

}  // namespace kessaline
