/*
 * Adds vertices along curves on the ellipsoid and writes the resulting lines or polygons to a new
 * feature class. Each shape is densified in the input's coordinate system and then projected to
 * the output's. Shapes lost on the way are collected in FailedRows and reported in one warning
 * before the output is committed.
 */
#include "host/geometry/geodesy/geodetic_frame.h"
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/failed_rows.h"

namespace kessaline {

class GPGeodeticDensifyFeatures final : public ToolComponent<GPGeodeticDensifyFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGeodeticDensifyFeatures",
        .classId = "AC5950BC-CB1C-403B-BFD8-8B8B738CF9D3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Geodetic Densify",
        .summary = "Adds vertices to lines or polygons so that each segment follows a geodesic, or another curve on "
                   "the ellipsoid.",
    };

private:
    // The order is that of the list in ParameterInfo, since the values serve as positions in it.
    enum Index { InFeatures, OutFeatureClass, Type, Distance };

    static constexpr Keyword<GeodeticType> c_types[] = {
        {"GEODESIC", GeodeticType::Geodesic},
        {"LOXODROME", GeodeticType::Loxodrome},
        {"GREAT_ELLIPTIC", GeodeticType::GreatElliptic},
        {"NORMAL_SECTION", GeodeticType::NormalSection},
    };
    // Serves both as the text of the optional parameter and as the fallback in StepInMeters, so
    // the two cannot drift apart.
    static constexpr LinearDistance c_defaultDistance{50, LinearUnit::Kilometers};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("geodetic_type", {31134, "Geodetic Type"}, DataType::Text).Keywords(c_types).Default("GEODESIC");
        list.Input("distance", {2197, "Distance"}, DataType::LinearUnit)
            .Optional(c_defaultDistance.Text())
            .DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        // The path is generated before the general validation, so that it is checked along with
        // the other values.
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // The frame below is built from this system, so one that is not tied to the earth is
        // refused first.
        if (!input.GetSpatialReference().IsOnTheEarth())
            throw Error(msg::InputNotGeoreferenced(input.text));
        const GeodeticFrame frame(input.GetSpatialReference());
        const GeodeticType type = run.Choice(Type, c_types);
        const double step = StepInMeters(run);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {input}});
        const Projector projector =
            run.ProjectorBetween(input.GetSpatialReference(), output.GetSpatialReference(), {&input.table, 1});

        FailedRows failed;
        run.Transform(
            input.Usable(),
            [&](const Feature& feature) {
                // Densifying has to come before projecting: the added vertices lie on the curve
                // between the original ones, and each is then projected by itself. In the other
                // order a long segment would already have become a straight line in the output's
                // system.
                Geometry dense = frame.Densify(feature.shape, type, step);
                projector.Project(dense, feature.oid);
                return dense;
            },
            [&](const Feature& feature, Geometry& dense) {
                if (IsGeometryValid(dense)) {
                    output.CopyAttributes(feature);
                    output.Insert(std::move(dense));
                } else if (IsGeometryValid(feature.shape)) {
                    // Only a shape that was valid before is counted. A row that came without a
                    // valid shape is left out as well, but the warning does not speak of it.
                    failed.Add(feature.oid);
                }
            });
        failed.WarnOfFeatures(run, input, "lie outside the coordinate system and were left out");
        output.Commit();
    }

    // A missing, zero or negative distance, or one in an unknown unit, gives way to the default of
    // 50 kilometers, which is 50000 meters. A distance of 2 kilometers gives 2000.
    static double StepInMeters(const Execution& run) {
        LinearDistance step = run.Get<LinearDistance>(Distance).value_or(c_defaultDistance);
        if (step.value <= 0 || step.unit == LinearUnit::Unknown)
            step = c_defaultDistance;
        return step.value * MetersPerUnit(step.unit);
    }
};

template struct ClassRecordOf<GPGeodeticDensifyFeatures>;

}  // namespace kessaline
