/*
 * Turns polygon boundaries into lines in one of two ways, picked by a switch. With neighbors, an
 * overlay of all polygons yields borders that are written with the ids on both sides; without,
 * each polygon is read by itself and written as an outline with its attributes. OutputFor derives
 * the fields from the same switch for validation and run alike, so each writer finds the fields
 * that it sets.
 */
#include "engines/overlay/generate.h"
#include "server/field_helpers.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

const Field c_leftFid{.name = "LEFT_FID", .type = FieldType::Integer};
const Field c_rightFid{.name = "RIGHT_FID", .type = FieldType::Integer};

void IdentifyNeighbors(Execution& run, const FeatureSource& polygons, FeatureOutput& output) {
    OverlayBase base(run, {{polygons}}, output);
    // Only the two ids are set for a border, which matches the output's lack of copied attributes
    // in this mode.
    GenerateLeftRight(base, [&](const Geometry& border, ObjectId left, ObjectId right) {
        output.Set(c_leftFid, left);
        output.Set(c_rightFid, right);
        output.Insert(border);
    });
}

// Works on one polygon at a time, so a border shared by two squares is written twice, once in each
// outline.
void IgnoreNeighbors(Execution& run, const FeatureSource& polygons, FeatureOutput& output) {
    for (const Feature& polygon : run.Read(polygons, output.GetSpatialReference())) {
        // A polygon without a valid shape leaves no row at all.
        if (!IsGeometryValid(polygon.shape))
            continue;
        // The rings become paths of one polyline, so a polygon with a hole gives a single feature
        // of two paths.
        Geometry boundary = polygon.shape.EmptyLike(GeometryType::Polyline);
        boundary.Append(polygon.shape);
        output.CopyAttributes(polygon);
        output.Set(c_origFid, polygon.oid);
        output.Insert(std::move(boundary));
    }
}

}  // namespace

class GPPolyLine final : public ToolComponent<GPPolyLine> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPolyLine",
        .classId = "E6F5B8E2-DAB4-44C5-9C9A-76C9A8489C70"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Polygon To Line",
        .summary = "Writes polygon boundaries as lines: each border once, with the polygons on its left and right, or "
                   "each polygon's whole outline.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, NeighborOption };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Switch("neighbor_option", {204, "Identify and store polygon neighboring information"},
                    "IDENTIFY_NEIGHBORS", "IGNORE_NEIGHBORS", true);
    }

    // Takes the base that validation and run have in common, so that both can call it. A field
    // added to one of the writers must be added here too.
    static OutputSpec OutputFor(const ParameterValues& values) {
        const bool withNeighbors = values.Boolean(NeighborOption);
        return {.like = {values.DecodeFeatureLayer(InFeatures)},
                .attributes = withNeighbors ? AttributeMode::None : AttributeMode::FirstInput,
                .shapeType = GeometryType::Polyline,
                .extraFields = withNeighbors ? Fields{c_leftFid, c_rightFid} : Fields{c_origFid}};
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, {}, OutputFor(validation));
    }

    void Execute(Execution& run) override {
        const FeatureSource polygons = run.DecodeFeatureLayer(InFeatures);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, OutputFor(run));
        if (run.Boolean(NeighborOption))
            IdentifyNeighbors(run, polygons, output);
        else
            IgnoreNeighbors(run, polygons, output);
        output.Commit();
    }
};

template struct ClassRecordOf<GPPolyLine>;

}  // namespace kessaline
