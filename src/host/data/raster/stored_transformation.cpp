/*
 * Turns a raster's stored georeference into a pair of fits, one from grid to ground and one back,
 * and uses them to show the raster or to pass the georeference on to a copy. Matching places are
 * gathered twice, once where the plain grid puts them and once where they belong, and each
 * direction is fitted separately from those two lists. ApplyTransformation lays a north-up grid
 * over the moved outline and hands both fits to a FittedPlacement, which maps places between that
 * view and the source. StoreTransformation ignores the fits and writes back only what was read.
 */
#include "host/data/raster/stored_transformation.h"

#include <cmath>

namespace kessaline {
namespace {

// Rows count downwards from the top edge: with left 100, top 500 and cells of 10, column 2 and row
// 3 give (120, 470).
WKSPoint OnGrid(const RasterGrid& grid, double column, double row) {
    return {grid.left + column * grid.cellWidth, grid.top - row * grid.cellHeight};
}

}  // namespace

// The point is overwritten even when the result is false, so a caller must not use it then.
bool FittedPlacement::Move(const PlanarTransformation& fit, WKSPoint& point) {
    point = fit.Apply(point);
    return std::isfinite(point.x) && std::isfinite(point.y);
}

std::optional<StoredTransformation> TurnedTransformationOf(const RasterShape& shape) {
    if (!shape.turned)
        return std::nullopt;
    const RasterGrid& grid = shape.grid;
    const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
    std::vector<WKSPoint> from, to;
    // The four outer corners serve as matching places. Swapping the two lists gives the way back,
    // so both must be filled in the same order.
    for (const auto& [c, r] : {std::pair(0.0, 0.0), {columns, 0.0}, {0.0, rows}, {columns, rows}}) {
        from.push_back(OnGrid(grid, c, r));
        to.push_back(GroundOf(*shape.turned, c, r));
    }
    constexpr StringView c_name = "the turned geotransform";
    return StoredTransformation{.toGround = PlanarTransformation::Require(PlanarFitKind::Affine, from, to, c_name),
                                .toGrid = PlanarTransformation::Require(PlanarFitKind::Affine, to, from, c_name),
                                .transform = shape.turned};
}

std::optional<StoredTransformation> StoredTransformationOf(const RasterDataset& dataset) {
    return StoredTransformationOf(dataset, *dataset.OpenStore());
}

std::optional<StoredTransformation> StoredTransformationOf(const RasterDataset& dataset, RasterStore& store) {
    const RasterGrid& grid = dataset.Grid();
    std::map<String, String> items;
    // Only the two registration items are kept; StoreTransformation writes whatever is in this map
    // to the copy.
    for (const auto& [key, value] : store.Metadata())
        if (key == c_registrationKindItem || key == c_registrationGeotransformItem)
            items[key] = value;
    std::vector<WKSPoint> from, to;
    std::vector<GroundControlPoint> points = store.GroundControlPoints();
    std::optional<GeoTransform> transform;
    PlanarFitKind kind = PlanarFitKind::Affine;
    if (!points.empty()) {
        for (const GroundControlPoint& point : points) {
            // A control point's column and row are first placed by the plain grid, because the fit
            // starts from grid coordinates and not from cell numbers.
            from.push_back(OnGrid(grid, point.column, point.row));
            to.push_back(point.ground);
        }
        if (const auto found = items.find(c_registrationKindItem); found != items.end())
            kind = PlanarFitOfKeyword(found->second);
    } else {
        // Elements 2 and 4 turn or shear the cells, and 1 and 5 are the steps along a row and down
        // a column. A geotransform with a positive element 5 is flipped and so goes on to be
        // fitted.
        transform = store.GetGeoTransform();
        // North up with cells as the grid has them: the grid says it all.
        if (!transform || ((*transform)[2] == 0 && (*transform)[4] == 0 && (*transform)[1] > 0 && (*transform)[5] < 0))
            return std::nullopt;
        const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
        for (const auto& [c, r] : {std::pair(0.0, 0.0), {columns, 0.0}, {0.0, rows}, {columns, rows}}) {
            from.push_back(OnGrid(grid, c, r));
            to.push_back(GroundOf(*transform, c, r));
        }
    }
    const String name = Format("the georeference of {}", dataset.Path());
    // The WKT is read only for control points. With a geotransform it stays empty, and
    // ApplyTransformation then leaves the raster's coordinate system as it is.
    StoredTransformation stored{.toGround = PlanarTransformation::Require(kind, from, to, name),
                                .toGrid = PlanarTransformation::Require(kind, to, from, name),
                                .points = std::move(points),
                                .wkt = transform ? String() : store.GroundControlWkt(),
                                .transform = transform,
                                .items = std::move(items)};
    return stored;
}

void ApplyTransformation(Raster& raster, const StoredTransformation& transformation) {
    const RasterGrid& source = raster.Grid();
    const auto columns = static_cast<double>(source.columns), rows = static_cast<double>(source.rows);
    // The outline, a point every sixteenth of each side, bounds where the cells go.
    constexpr int c_steps = 16;
    WKSEnvelope bounds;
    const auto take = [&](double column, double row) {
        const WKSPoint at = transformation.toGround.Apply(OnGrid(source, column, row));
        if (std::isfinite(at.x) && std::isfinite(at.y))
            bounds.Include(at);
    };
    for (int i = 0; i <= c_steps; ++i) {
        const double f = static_cast<double>(i) / c_steps;
        take(f * columns, 0);
        take(f * columns, rows);
        take(0, f * rows);
        take(columns, f * rows);
    }
    // The cell size comes from the diagonal: for 30 by 40 cells whose opposite corners land 100
    // units apart, it is 100 / 50 = 2.
    const WKSPoint first = transformation.toGround.Apply(OnGrid(source, 0, 0));
    const WKSPoint last = transformation.toGround.Apply(OnGrid(source, columns, rows));
    const double cell = std::hypot(last.x - first.x, last.y - first.y) / std::hypot(columns, rows);
    // The comparisons are written as negations so that NaN is refused along with zero.
    if (bounds.IsEmpty() || !(bounds.Width() > 0 && bounds.Height() > 0) || !(cell > 0) || !std::isfinite(cell))
        throw Error("The raster's georeference places its cells nowhere, so they cannot be shown where it says.",
                    E_FAIL);
    // Whole cells, not one more for the rounding of a side that they fill exactly.
    const RasterGrid view{.columns = std::max<int64_t>(1, std::llround(std::ceil(bounds.Width() / cell - 1e-9))),
                          .rows = std::max<int64_t>(1, std::llround(std::ceil(bounds.Height() / cell - 1e-9))),
                          .left = bounds.xMin,
                          .top = bounds.yMax,
                          .cellWidth = cell,
                          .cellHeight = cell};
    // `source` may refer to the grid that is replaced here, so nothing is read from it after this
    // call.
    raster.SetGrid(view);
    if (!transformation.wkt.empty())
        raster.SetSpatialReference(SpatialReference::Parse(transformation.wkt));
    // An eighth of a cell, as the format library's warper takes by default.
    raster.SetPlacement(std::make_shared<FittedPlacement>(transformation.toGrid, transformation.toGround), 0.125);
}

void StoreTransformation(RasterStore& store, const StoredTransformation& transformation) {
    // Control points come before a geotransform, and the items are written in either case.
    if (!transformation.points.empty())
        store.SetGroundControlPoints(transformation.points, transformation.wkt);
    else if (transformation.transform)
        store.SetGeoTransform(*transformation.transform);
    for (const auto& [key, value] : transformation.items)
        store.SetMetadata(key, value);
}

}  // namespace kessaline
