/*
 * Burns polygons into a raster through the conversion shared with lines: ConvertShapesToRaster
 * drives the run, and this tool supplies the engine, the way a shape is added to it and the rule
 * that picks a cell's polygon.
 */
#include "engines/rasterize/feature_rasterizer.h"
#include "host/data/raster/raster.h"
#include "platform/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"
#include "tools/raster/shapes_to_raster.h"

namespace kessaline {

class GPPolygon2Raster final : public ToolComponent<GPPolygon2Raster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPolygon2Raster",
        .classId = "67EEF564-B361-4F05-A7A4-B9319963366F"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Polygon to Raster",
        .summary =
            "Writes a raster whose cells hold the value of the polygon that contains their centre, or that covers "
            "most of them.",
    };

private:
    // Parameter numbers, which must keep the order of the list made in ParameterInfo.
    enum Index { InFeatures, ValueField, OutRasterdataset, CellAssignment, PriorityField, Cellsize };

    void ParameterInfo(ParameterListBuilder& list) const override {
        FeatureRasterParameters(list, {GeometryType::Polygon}, "CELL_CENTER,MAXIMUM_AREA,MAXIMUM_COMBINED_AREA");
    }

    void Validate(Validation& validation) override { ValidateShapeRaster(validation); }

    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return ShapeRasterCells(validation, parameter);
    }

    void Execute(Execution& run) override {
        // A keyword that is not recognised falls back to the cell centre rule.
        const PolygonAssignment assignment =
            PolygonAssignmentOfKeyword(run.Text(CellAssignment)).value_or(PolygonAssignment::CellCenter);
        // The engine is built from the value records and add passes only a feature id, so values
        // are reached through the records. The first callback refers to the local assignment, so
        // it must not outlive this call.
        ConvertShapesToRaster(
            run, {.rasterizer = [&](const FeatureValueRecords& records,
                                    WKSPoint cell) { return FeatureRasterizer(cell, assignment, records); },
                  .add = [](FeatureRasterizer& engine, const Geometry& shape,
                            uint32_t featureId) { engine.AddPolygon(shape, featureId); },
                  .coveringPolygons = true,
                  .listing = "Building polygon fid list. Scanned {} features..."});
    }
};

template struct ClassRecordOf<GPPolygon2Raster>;

}  // namespace kessaline
