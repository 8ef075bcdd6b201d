/*
 * Burns lines into a raster by length within each cell, handing the run to ConvertShapesToRaster
 * and supplying only the engine, the way a line is added and the progress text.
 */
#include "engines/rasterize/feature_rasterizer.h"
#include "server/tool_component.h"
#include "tools/raster/raster_parameters.h"
#include "tools/raster/shapes_to_raster.h"

namespace kessaline {

class GPPolyline2Raster final : public ToolComponent<GPPolyline2Raster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPolyline2Raster",
        .classId = "7013AA42-A929-415D-9C54-F783C39213D3"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Polyline To Raster",
        .summary = "Writes a raster whose cells hold the value of the line that is longest in them, or of the value "
                   "whose lines are longest together.",
    };

private:
    // Parameter numbers, which must keep the order of the list made in ParameterInfo.
    enum Index { InFeatures, ValueField, OutRasterdataset, CellAssignment, PriorityField, Cellsize };

    void ParameterInfo(ParameterListBuilder& list) const override {
        FeatureRasterParameters(list, {GeometryType::Polyline}, "MAXIMUM_LENGTH,MAXIMUM_COMBINED_LENGTH");
    }

    void Validate(Validation& validation) override { ValidateShapeRaster(validation); }

    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return ShapeRasterCells(validation, parameter);
    }

    void Execute(Execution& run) override {
        // There is no fallback at this point: whatever LineAssignmentOfKeyword returns for the
        // text is the rule used.
        const LineAssignment assignment = LineAssignmentOfKeyword(run.Text(CellAssignment));
        // Polylines go in by feature id, with the values held in the records given to the engine.
        // coveringPolygons is not set here, so it keeps its default. Designated initialisers must
        // follow the order in which the members are declared.
        ConvertShapesToRaster(
            run, {.rasterizer = [&](const FeatureValueRecords& records,
                                    WKSPoint cell) { return FeatureRasterizer(cell, assignment, records); },
                  .add = [](FeatureRasterizer& engine, const Geometry& shape,
                            uint32_t featureId) { engine.AddPolyline(shape, featureId); },
                  .listing = "Building polyline fid list. Scanned {} features..."});
    }
};

template struct ClassRecordOf<GPPolyline2Raster>;

}  // namespace kessaline
