#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "engines/photogrammetry/kernels/kernels.h"
#include "host/data/raster/raster_store.h"
#include "host/data/raster/sensor_model.h"
#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr int c_templateRadius = 7;
constexpr double c_ransacCells = 2.0;
constexpr int c_minimumMatches = 4;

/// An image's first band as bytes, stretched from its least to its greatest value, at 1/`scale` of its cells.
struct ImageCells {
    cv::Mat bytes;
    /// The same cells as reals, for refining.
    cv::Mat reals;
    double scale = 1;
    RasterGrid grid;
    /// Between the image's own system and the ground's; identities where they are one.
    Projector toGround{SpatialReference(), SpatialReference()}, fromGround{SpatialReference(), SpatialReference()};
    /// The image's extent on the ground.
    WKSEnvelope extent;

    /// Where a position in the full cells lies on the ground; none where the ground's system cannot show it.
    std::optional<WKSPoint> Ground(WKSPoint position) const {
        return toGround.Project(
            WKSPoint{grid.left + position.x * grid.cellWidth, grid.top - position.y * grid.cellHeight});
    }
    /// The position in the full cells of a place on the ground.
    std::optional<WKSPoint> Position(WKSPoint ground) const {
        const std::optional<WKSPoint> own = fromGround.Project(ground);
        if (!own)
            return std::nullopt;
        return WKSPoint{grid.ColumnAt(own->x), grid.RowAt(own->y)};
    }
};

ImageCells ReadCells(const RasterDataset& raster, int longestSide, const SpatialReference& ground) {
    ImageCells cells;
    cells.grid = raster.Grid();
    if (!ground.IsUnknown()) {
        const SpatialReference own = raster.GetSpatialReference();
        cells.toGround = Projector(own, ground);
        cells.fromGround = Projector(ground, own);
    }
    cells.extent = cells.toGround.Project(cells.grid.Extent());
    const int columns = static_cast<int>(cells.grid.columns), rows = static_cast<int>(cells.grid.rows);
    std::vector<double> values(static_cast<size_t>(columns) * rows);
    raster.OpenCellStore()->Read(0, {0, 0, columns, rows}, values.data());
    const std::optional<double> noData = raster.NoData(0);
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (double v : values)
        if (std::isfinite(v) && v != noData) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const double factor = high > low ? 255.0 / (high - low) : 0;
    cv::Mat full(rows, columns, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double v = values[static_cast<size_t>(r) * columns + c];
            full.at<uint8_t>(r, c) =
                std::isfinite(v) && v != noData ? cv::saturate_cast<uint8_t>((v - low) * factor) : 0;
        }
    const int longest = std::max(columns, rows);
    if (longestSide > 0 && longest > longestSide) {
        cells.scale = static_cast<double>(longest) / longestSide;
        cv::resize(full, cells.bytes, cv::Size(), 1 / cells.scale, 1 / cells.scale, cv::INTER_AREA);
    } else {
        cells.bytes = full;
    }
    cells.bytes.convertTo(cells.reals, CV_32F);
    return cells;
}

/// From a pixel of the (reduced) cells to a position in the image's full cells.
WKSPoint FullPosition(const ImageCells& cells, cv::Point2f pixel) {
    return {(pixel.x + 0.5) * cells.scale, (pixel.y + 0.5) * cells.scale};
}

/// Even-odd over all the rings of the polygon.
bool Inside(const Geometry& polygon, WKSPoint p) {
    bool inside = false;
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const std::span<const WKSPoint> xy = polygon.PathXY(path);
        for (size_t i = 0, j = xy.size() - 1; i < xy.size(); j = i++)
            if ((xy[i].y > p.y) != (xy[j].y > p.y) &&
                p.x < (xy[j].x - xy[i].x) * (p.y - xy[i].y) / (xy[j].y - xy[i].y) + xy[i].x)
                inside = !inside;
    }
    return inside;
}

struct Match {
    WKSPoint first, second;
};

float Bilinear(const cv::Mat& reals, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const auto fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float* top = reals.ptr<float>(y0);
    const float* bottom = reals.ptr<float>(y0 + 1);
    return (top[x0] * (1 - fx) + top[x0 + 1] * fx) * (1 - fy) + (bottom[x0] * (1 - fx) + bottom[x0 + 1] * fx) * fy;
}

/// Moves the second position of a match to where the second image's cells best repeat the first's about the first
/// position (Lucas-Kanade on a shift), which places it to a small fraction of a cell. False where the window leaves
/// either image or the shift does not settle near where it began.
bool Refine(const cv::Mat& first, const cv::Mat& second, Match& match) {
    constexpr int r = c_templateRadius;
    const int ax = static_cast<int>(std::floor(match.first.x)), ay = static_cast<int>(std::floor(match.first.y));
    if (ax - r - 1 < 0 || ay - r - 1 < 0 || ax + r + 1 >= first.cols || ay + r + 1 >= first.rows)
        return false;
    // The second position moves with the first onto the centre of the first's cell.
    double bx = match.second.x - 0.5 + (ax + 0.5 - match.first.x),
           by = match.second.y - 0.5 + (ay + 0.5 - match.first.y);
    const double startX = bx, startY = by;
    double hxx = 0, hxy = 0, hyy = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const double gx = 0.5 * (first.at<float>(ay + dy, ax + dx + 1) - first.at<float>(ay + dy, ax + dx - 1));
            const double gy = 0.5 * (first.at<float>(ay + dy + 1, ax + dx) - first.at<float>(ay + dy - 1, ax + dx));
            hxx += gx * gx;
            hxy += gx * gy;
            hyy += gy * gy;
        }
    const double det = hxx * hyy - hxy * hxy;
    if (!(det > 1e-9))
        return false;
    for (int iteration = 0; iteration < 20; ++iteration) {
        if (bx - r < 0 || by - r < 0 || bx + r + 1 >= second.cols - 1 || by + r + 1 >= second.rows - 1)
            return false;
        double ex = 0, ey = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const double gx = 0.5 * (first.at<float>(ay + dy, ax + dx + 1) - first.at<float>(ay + dy, ax + dx - 1));
                const double gy = 0.5 * (first.at<float>(ay + dy + 1, ax + dx) - first.at<float>(ay + dy - 1, ax + dx));
                const double e = Bilinear(second, bx + dx, by + dy) - first.at<float>(ay + dy, ax + dx);
                ex += gx * e;
                ey += gy * e;
            }
        const double sx = -(hyy * ex - hxy * ey) / det, sy = -(hxx * ey - hxy * ex) / det;
        bx += sx;
        by += sy;
        if (std::hypot(bx - startX, by - startY) > 2)
            return false;
        if (std::hypot(sx, sy) < 1e-3)
            break;
    }
    match.first = {ax + 0.5, ay + 0.5};
    match.second = {bx + 0.5, by + 0.5};
    return true;
}

/// Keeps the matches that agree with the homography that most of them agree with.
std::vector<Match> Consistent(std::vector<Match> matches) {
    if (matches.size() < c_minimumMatches)
        return {};
    std::vector<cv::Point2f> from, to;
    for (const Match& m : matches) {
        from.emplace_back(static_cast<float>(m.first.x), static_cast<float>(m.first.y));
        to.emplace_back(static_cast<float>(m.second.x), static_cast<float>(m.second.y));
    }
    std::vector<uint8_t> inliers;
    cv::setRNGSeed(1);
    const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, c_ransacCells, inliers, 2000, 0.999);
    if (h.empty())
        return {};
    std::vector<Match> kept;
    for (size_t i = 0; i < matches.size(); ++i)
        if (inliers[i])
            kept.push_back(matches[i]);
    return kept.size() >= c_minimumMatches ? kept : std::vector<Match>{};
}

/// SIFT on both images, the nearest descriptor kept where it is clearly nearer than the second (ratio test).
std::vector<Match> MatchSift(const ImageCells& a, const ImageCells& b, const TiePointSettings& settings) {
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> keysA, keysB;
    cv::Mat descA, descB;
    sift->detectAndCompute(a.bytes, cv::noArray(), keysA, descA);
    sift->detectAndCompute(b.bytes, cv::noArray(), keysB, descB);
    if (keysA.size() < 2 || keysB.size() < 2)
        return {};
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(descA, descB, pairs, 2);
    // The ratio asked for is that of the distances' squares' complement: a "LOW" similarity (0.6) lets more through.
    const double ratio = std::clamp(0.4 + settings.distanceRatioThreshold * 0.6, 0.0, 1.0);
    std::vector<Match> matches;
    for (const auto& pair : pairs) {
        if (pair.size() < 2 || pair[0].distance >= ratio * pair[1].distance)
            continue;
        const cv::KeyPoint& ka = keysA[pair[0].queryIdx];
        const cv::KeyPoint& kb = keysB[pair[0].trainIdx];
        if (settings.scaleRatioThreshold > 0 && std::abs(ka.size / kb.size - 1) > settings.scaleRatioThreshold)
            continue;
        matches.push_back({FullPosition(a, ka.pt), FullPosition(b, kb.pt)});
    }
    return matches;
}

/// The strongest corners of each sample block of the overlap in the first image, each found in the second by
/// normalised cross-correlation about where the georeferences put it, to a fraction of a cell.
std::vector<Match> MatchCorrelation(const ImageCells& a, const ImageCells& b, const WKSEnvelope& overlap,
                                    const TiePointSettings& settings) {
    const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(std::max(1, settings.sampleBlockCount)))));
    const int radius = std::max(8, settings.sampleBlockSize / 20);
    // The overlap on the ground, as a range of the first image's cells.
    const WKSEnvelope own = a.fromGround.Project(overlap);
    if (own.IsEmpty())
        return {};
    const double c0 = std::max(0.0, a.grid.ColumnAt(own.xMin)),
                 c1 = std::min<double>(a.grid.columns, a.grid.ColumnAt(own.xMax));
    const double r0 = std::max(0.0, a.grid.RowAt(own.yMax)), r1 = std::min<double>(a.grid.rows, a.grid.RowAt(own.yMin));
    const double accept = 1 - settings.distanceRatioThreshold * 0.5;
    std::vector<Match> matches;
    for (int by = 0; by < side; ++by)
        for (int bx = 0; bx < side; ++bx) {
            const int x0 = static_cast<int>(c0 + (c1 - c0) * bx / side) + c_templateRadius;
            const int x1 = static_cast<int>(c0 + (c1 - c0) * (bx + 1) / side) - c_templateRadius;
            const int y0 = static_cast<int>(r0 + (r1 - r0) * by / side) + c_templateRadius;
            const int y1 = static_cast<int>(r0 + (r1 - r0) * (by + 1) / side) - c_templateRadius;
            if (x1 <= x0 || y1 <= y0)
                continue;
            std::vector<cv::Point2f> corners;
            cv::goodFeaturesToTrack(a.bytes(cv::Rect(x0, y0, x1 - x0, y1 - y0)), corners,
                                    std::max(1, settings.matchPointDensity), 0.01, c_templateRadius);
            for (const cv::Point2f& corner : corners) {
                const cv::Point at(x0 + static_cast<int>(corner.x), y0 + static_cast<int>(corner.y));
                const std::optional<WKSPoint> ground = a.Ground({at.x + 0.5, at.y + 0.5});
                const std::optional<WKSPoint> there = ground ? b.Position(*ground) : std::nullopt;
                if (!there)
                    continue;
                const cv::Point predicted(static_cast<int>(std::floor(there->x)),
                                          static_cast<int>(std::floor(there->y)));
                const cv::Rect search =
                    cv::Rect(predicted.x - radius - c_templateRadius, predicted.y - radius - c_templateRadius,
                             2 * (radius + c_templateRadius) + 1, 2 * (radius + c_templateRadius) + 1) &
                    cv::Rect(0, 0, b.bytes.cols, b.bytes.rows);
                if (search.width <= 2 * c_templateRadius + 2 || search.height <= 2 * c_templateRadius + 2)
                    continue;
                const cv::Mat templ = a.bytes(cv::Rect(at.x - c_templateRadius, at.y - c_templateRadius,
                                                       2 * c_templateRadius + 1, 2 * c_templateRadius + 1));
                cv::Mat scores;
                cv::matchTemplate(b.bytes(search), templ, scores, cv::TM_CCOEFF_NORMED);
                double best = 0;
                cv::Point where;
                cv::minMaxLoc(scores, nullptr, &best, nullptr, &where);
                if (!(best >= accept))
                    continue;
                matches.push_back(
                    {{at.x + 0.5, at.y + 0.5},
                     {search.x + where.x + c_templateRadius + 0.5, search.y + where.y + c_templateRadius + 0.5}});
            }
        }
    return matches;
}

}  // namespace

}  // namespace kessaline

namespace kessaline::kernels {

std::vector<TiePointObservation> Kernels::MatchTiePoints(std::span<const TiePointImage> images,
                                                         const TiePointSettings& settings, const Geometry& mask,
                                                         const Poll& poll) {
    const bool sift = EqualsNoCase(settings.correlatorName, "SIFT");
    std::vector<ImageCells> cells(images.size());
    ParallelFor(images.size(), [&](size_t i) {
        poll();
        cells[i] = ReadCells(images[i].raster, sift ? settings.sampleBlockSize : 0, settings.ground);
    });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < images.size(); ++i)
        for (size_t j = i + 1; j < images.size(); ++j)
            if (!cells[i].extent.IsEmpty() && cells[i].extent.Intersects(cells[j].extent))
                pairs.emplace_back(i, j);
    std::vector<std::vector<Match>> found(pairs.size());
    ParallelFor(pairs.size(), [&](size_t p) {
        poll();
        const ImageCells& a = cells[pairs[p].first];
        const ImageCells& b = cells[pairs[p].second];
        const WKSEnvelope overlap = a.extent.Intersection(b.extent);
        std::vector<Match> matches = sift ? MatchSift(a, b, settings) : MatchCorrelation(a, b, overlap, settings);
        if (a.scale == 1 && b.scale == 1)
            std::erase_if(matches, [&](Match& m) { return !Refine(a.reals, b.reals, m); });
        if (!mask.IsEmpty())
            std::erase_if(matches, [&](const Match& m) {
                const std::optional<WKSPoint> first = a.Ground(m.first), second = b.Ground(m.second);
                return !first || !second || !Inside(mask, *first) || !Inside(mask, *second);
            });
        // Both ends of a point lie on the ground.
        std::erase_if(matches, [&](const Match& m) { return !a.Ground(m.first) || !b.Ground(m.second); });
        found[p] = Consistent(std::move(matches));
    });
    std::vector<TiePointObservation> points;
    int64_t next = 1;
    for (size_t p = 0; p < pairs.size(); ++p)
        for (const Match& m : found[p]) {
            const auto& [i, j] = pairs[p];
            points.push_back({next, images[i].id, m.first, *cells[i].Ground(m.first)});
            points.push_back({next, images[j].id, m.second, *cells[j].Ground(m.second)});
            ++next;
        }
    return points;
}

}  // namespace kessaline::kernels
