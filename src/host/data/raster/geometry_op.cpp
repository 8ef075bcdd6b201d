#include "host/data/raster/geometry_op.h"

#include <cmath>
#include <numbers>

#include "platform/error.h"

namespace kessaline {
namespace {

using PointMap = std::function<bool(WKSPoint&)>;

/// One more move after those that a view had already.
class MovedPlacement final : public RasterPlacement {
public:
    MovedPlacement(std::shared_ptr<const RasterPlacement> before, PointMap forward, PointMap backward)
        : m_before(std::move(before)), m_forward(std::move(forward)), m_backward(std::move(backward)) {}

    bool ToView(WKSPoint& point) const override {
        return (!m_before || m_before->ToView(point)) && m_forward(point) && IsFinite(point);
    }
    bool ToSource(WKSPoint& point) const override {
        return m_backward(point) && IsFinite(point) && (!m_before || m_before->ToSource(point));
    }

private:
    std::shared_ptr<const RasterPlacement> m_before;
    PointMap m_forward, m_backward;
};

/// x' = a + b x + c y, y' = d + e x + f y.
struct Affine {
    double a, b, c, d, e, f;

    WKSPoint operator()(WKSPoint p) const { return {a + b * p.x + c * p.y, d + e * p.x + f * p.y}; }
    Affine Inverse() const {
        const double determinant = b * f - c * e;
        const double ib = f / determinant, ic = -c / determinant, ie = -e / determinant, iff = b / determinant;
        return {-(ib * a + ic * d), ib, ic, -(ie * a + iff * d), ie, iff};
    }
};

void Move(Raster& raster, const Affine& forward) {
    const Affine backward = forward.Inverse();
    raster.SetPlacement(std::make_shared<MovedPlacement>(
        raster.Placement(),
        [forward](WKSPoint& point) {
            point = forward(point);
            return true;
        },
        [backward](WKSPoint& point) {
            point = backward(point);
            return true;
        }));
}

/// The box of the grid's outline moved: 20 points along each edge, as curved edges need.
WKSEnvelope MovedExtent(const RasterGrid& grid, const PointMap& forward) {
    WKSEnvelope box{c_infinity, c_infinity, -c_infinity, -c_infinity};
    constexpr int c_steps = 20;
    const WKSEnvelope extent = grid.Extent();
    for (int i = 0; i <= c_steps; ++i) {
        const double t = static_cast<double>(i) / c_steps;
        const double x = extent.xMin + t * extent.Width(), y = extent.yMin + t * extent.Height();
        for (WKSPoint point :
             {WKSPoint{x, extent.yMin}, WKSPoint{x, extent.yMax}, WKSPoint{extent.xMin, y}, WKSPoint{extent.xMax, y}}) {
            if (!forward(point) || !IsFinite(point))
                continue;
            box.xMin = std::min(box.xMin, point.x);
            box.yMin = std::min(box.yMin, point.y);
            box.xMax = std::max(box.xMax, point.x);
            box.yMax = std::max(box.yMax, point.y);
        }
    }
    return box;
}

}  // namespace

void RasterStore::Warp(int, const CellWindow&, const CellMapping&, StringView, double*, std::vector<bool>&) {
    throw Error("A raster that is being written cannot be resampled before it is whole.", E_NOTIMPL);
}

void RasterGeometryOperator::Flip(Raster& raster) const {
    const WKSEnvelope extent = raster.Grid().Extent();
    Move(raster, {0, 1, 0, extent.yMin + extent.yMax, 0, -1});
}

void RasterGeometryOperator::Mirror(Raster& raster) const {
    const WKSEnvelope extent = raster.Grid().Extent();
    Move(raster, {extent.xMin + extent.xMax, -1, 0, 0, 0, 1});
}

void RasterGeometryOperator::Shift(double dx, double dy, Raster& raster) const {
    Move(raster, {dx, 1, 0, dy, 0, 1});
    RasterGrid grid = raster.Grid();
    grid.left += dx;
    grid.top += dy;
    raster.SetGrid(grid);
}

void RasterGeometryOperator::Rescale(double fx, double fy, Raster& raster) const {
    if (!(fx > 0) || !(fy > 0))
        throw Error(Format("A raster can only be rescaled by factors greater than 0, not {} and {}.", NumberText(fx),
                           NumberText(fy)),
                    E_INVALIDARG);
    RasterGrid grid = raster.Grid();
    const double left = grid.left, bottom = grid.Bottom();
    Move(raster, {left - fx * left, fx, 0, bottom - fy * bottom, 0, fy});
    grid.cellWidth *= fx;
    grid.cellHeight *= fy;
    grid.top = bottom + static_cast<double>(grid.rows) * grid.cellHeight;
    raster.SetGrid(grid);
}

WKSEnvelope RasterGeometryOperator::Rotate(WKSPoint pivot, double degrees, Raster& raster) const {
    const double radians = degrees * std::numbers::pi / 180;
    const double cosine = std::cos(radians), sine = std::sin(radians);
    const Affine forward{pivot.x - cosine * pivot.x + sine * pivot.y, cosine, -sine,
                         pivot.y - sine * pivot.x - cosine * pivot.y, sine,   cosine};
    RasterGrid grid = raster.Grid();
    const WKSEnvelope extent = grid.Extent();
    WKSEnvelope box{c_infinity, c_infinity, -c_infinity, -c_infinity};
    for (const WKSPoint corner : {WKSPoint{extent.xMin, extent.yMin}, WKSPoint{extent.xMax, extent.yMin},
                                  WKSPoint{extent.xMin, extent.yMax}, WKSPoint{extent.xMax, extent.yMax}}) {
        const WKSPoint turned = forward(corner);
        box.xMin = std::min(box.xMin, turned.x);
        box.yMin = std::min(box.yMin, turned.y);
        box.xMax = std::max(box.xMax, turned.x);
        box.yMax = std::max(box.yMax, turned.y);
    }
    Move(raster, forward);
    grid.left = box.xMin;
    grid.top = box.yMax;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Width() / grid.cellWidth - 1e-9)));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Height() / grid.cellHeight - 1e-9)));
    raster.SetGrid(grid);
    return box;
}

void RasterGeometryOperator::Warp(std::span<const WKSPoint> from, std::span<const WKSPoint> to, PlanarFitKind kind,
                                  Raster& raster) const {
    const auto forward =
        std::make_shared<PlanarTransformation>(PlanarTransformation::Require(kind, from, to, KeywordOf(kind)));
    const auto backward =
        std::make_shared<PlanarTransformation>(PlanarTransformation::Require(kind, to, from, KeywordOf(kind)));
    const auto apply = [](const std::shared_ptr<PlanarTransformation>& fit) {
        return [fit](WKSPoint& point) {
            point = fit->Apply(point);
            return IsFinite(point);
        };
    };
    RasterGrid grid = raster.Grid();
    // The outline of the view as the sources show it, moved.
    const WKSEnvelope box = MovedExtent(grid, apply(forward));
    if (!(box.xMax > box.xMin) || !(box.yMax > box.yMin))
        throw Error(Format("The {} transformation of these links leaves the raster no extent.", KeywordOf(kind)),
                    E_INVALIDARG);
    const double diagonal = std::hypot(static_cast<double>(grid.columns), static_cast<double>(grid.rows));
    const double cell = std::hypot(box.Width(), box.Height()) / diagonal;
    grid.cellWidth = grid.cellHeight = cell;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(box.Width() / cell + 0.5));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(box.Height() / cell + 0.5));
    grid.left = box.xMin;
    grid.top = box.yMax;
    raster.SetPlacement(std::make_shared<MovedPlacement>(raster.Placement(), apply(forward), apply(backward)));
    raster.SetGrid(grid);
}

WKSEnvelope RasterGeometryOperator::Project(const Projector& forward, const Projector& backward,
                                            const SpatialReference& to, Raster& raster) const {
    const auto through = [](const Projector& projector) {
        return [projector](WKSPoint& point) {
            const std::optional<WKSPoint> image = projector.Project(point);
            if (!image)
                return false;
            point = *image;
            return true;
        };
    };
    RasterGrid grid = raster.Grid();
    WKSEnvelope box = forward.Project(grid.Extent());
    if (box.IsEmpty())
        box = MovedExtent(grid, through(forward));
    if (box.IsEmpty() || !(box.xMax > box.xMin) || !(box.yMax > box.yMin))
        throw Error(Format("The raster has no image in {}.", to.Name()), E_INVALIDARG);
    const double cell = ProjectedCellSize(grid, forward);
    grid.cellWidth = grid.cellHeight =
        cell > 0 ? cell : std::sqrt(box.Width() * box.Height() / static_cast<double>(grid.CellCount()));
    grid.left = box.xMin;
    grid.top = box.yMax;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Width() / grid.cellWidth - 1e-9)));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(box.Height() / grid.cellHeight - 1e-9)));
    constexpr double c_tolerance = 0.125;
    raster.SetPlacement(std::make_shared<MovedPlacement>(raster.Placement(), through(forward), through(backward)),
                        c_tolerance);
    raster.SetGrid(grid);
    raster.SetSpatialReference(to);
    return box;
}

double RasterGeometryOperator::ProjectedCellSize(const RasterGrid& grid, const Projector& forward) {
    const std::optional<WKSPoint> first = forward.Project(WKSPoint{grid.left, grid.top});
    const std::optional<WKSPoint> last = forward.Project(WKSPoint{grid.Right(), grid.Bottom()});
    if (!first || !last)
        return 0;
    return std::hypot(last->x - first->x, last->y - first->y) /
           std::hypot(static_cast<double>(grid.columns), static_cast<double>(grid.rows));
}

}  // namespace kessaline
