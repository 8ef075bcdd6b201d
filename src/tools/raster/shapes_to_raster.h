#pragma once

// What Point, Polyline and Polygon to Raster share: their parameters, and the run of the last two, where the features'
// values are read first, so that the pixel type is known before the raster is made; then each block of the raster
// takes the shapes that meet it.

#include "engines/rasterize/feature_rasterizer.h"
#include "host/data/raster/raster.h"
#include "host/framework/execution.h"
#include "host/framework/parameter.h"
#include "host/framework/validation.h"

namespace kessaline {

/// What the values of a run say of the cells that hold them.
class FeatureValueRange {
public:
    /// A value of a field of reals is tested for being whole; those of other fields are whole where they lie within
    /// 32 bits. Every value is tested for fitting a 32-bit float.
    void Add(double value, bool realField);
    /// The smallest whole type that holds every value and a NoData value beside them; else a 32-bit float where every
    /// value fits one, else a 64-bit float.
    std::pair<PixelType, double> PixelTypeAndNoData() const;

private:
    bool m_integral = true, m_fitsFloat = true;
    int32_t m_minimum = std::numeric_limits<int32_t>::max(), m_maximum = std::numeric_limits<int32_t>::min();
};

/// The windows of cells that a conversion computes at a time inside its blocks.
inline constexpr int c_featureWorkCells = 256;

/// Of a window of those in `grid`: its number, in rows from the top left, as the writer counts the windows it fills.
inline int64_t FeatureWindowNumber(const RasterGrid& grid, const CellWindow& window) {
    const int64_t across = (grid.columns + c_featureWorkCells - 1) / c_featureWorkCells;
    return window.row / c_featureWorkCells * across + window.column / c_featureWorkCells;
}

/// Starts an engine on the block `window` of `grid`, whose cells are of the given type.
void StartFeatureBlock(FeatureRasterizer& engine, const RasterGrid& grid, const CellWindow& window, PixelType type,
                       double noData);

/// Adds the texts that the codes of a raster's cells stand for to its attribute table, in a column named like the
/// text field; warns where its format keeps no texts there.
void AddTextColumn(Execution& run, const RasterDataset& raster, const String& field, const StringValueTable& texts);

/// The parameters of Point, Polyline and Polygon to Raster, in the order of `ShapeRasterRun`: features of the
/// given shapes, a value field (also the shape itself where `shapeValues`), the output, the cell assignment, whose
/// first keyword of `assignments` is the default, a priority field and a cell size.
void FeatureRasterParameters(ParameterListBuilder& list, std::vector<GeometryType> shapes, StringView assignments,
                             bool shapeValues = false);

/// The validation of Polyline to Raster and Polygon to Raster, whose parameters are those of `ShapeRasterRun` in the
/// order of Point to Raster: the output path from the input, the object id as the value field until the user names
/// one, and the checks of `CheckFeatureRasterParameters`.
void ValidateShapeRaster(Validation& validation);
/// `OutputCells` of Polyline to Raster and Polygon to Raster: one band of the type that the features' values take,
/// where the output's format cannot hold some type that they may take.
std::optional<RasterCells> ShapeRasterCells(const ParameterValues& values, int parameter);

/// The cells of a line or polygon conversion. `rasterizer` makes an engine of the cell rule for the records;
/// `add` gives it one feature's shape. For polygons, `coveringPolygons` lets a polygon that holds a whole block count
/// for all its cells without a scan. `listing` is the progress text of the pass over the features' values, with a
/// place for their count.
struct ShapeRasterRun {
    static constexpr int input = 0, valueField = 1, output = 2, cellAssignment = 3, priorityField = 4, cellSize = 5;
    std::function<FeatureRasterizer(const FeatureValueRecords&, WKSPoint cell)> rasterizer;
    std::function<void(FeatureRasterizer&, const Geometry&, uint32_t featureId)> add;
    bool coveringPolygons = false;
    StringView listing;
};
void ConvertShapesToRaster(Execution& run, const ShapeRasterRun& parameters);

}  // namespace kessaline
