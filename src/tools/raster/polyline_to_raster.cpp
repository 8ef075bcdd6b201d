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
    enum Index { InFeatures, ValueField, OutRasterdataset, CellAssignment, PriorityField, Cellsize };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("value_field", {2125, "Value field"}, DataType::Field)
            .DependsOn(InFeatures)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Text, FieldType::Oid});
        list.Output("out_rasterdataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("cell_assignment", {2128, "Cell assignment type"}, DataType::Text)
            .Optional("MAXIMUM_LENGTH")
            .Keywords("MAXIMUM_LENGTH,MAXIMUM_COMBINED_LENGTH");
        list.Input("priority_field", {2126, "Priority field"}, DataType::Text).Optional("NONE");
        list.Input("cellsize", {2086, "Cellsize"}, DataType::Text).Optional();
    }

    void Validate(Validation& validation) override { ValidateShapeRaster(validation); }

    void Execute(Execution& run) override {
        const LineAssignment assignment = LineAssignmentOfKeyword(run.Text(CellAssignment));
        ConvertShapesToRaster(
            run, {.rasterizer = [&](const FeatureValueRecords& records,
                                    WKSPoint cell) { return FeatureRasterizer(cell, assignment, records); },
                  .add = [](FeatureRasterizer& engine, const Geometry& shape,
                            uint32_t featureId) { engine.AddPolyline(shape, featureId); }});
    }
};

template const ComponentClass& ClassOf<GPPolyline2Raster>();

}  // namespace kessaline
