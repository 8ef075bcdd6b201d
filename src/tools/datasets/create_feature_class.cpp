#include "server/tool_component.h"
#include "tools/datasets/output_location.h"

namespace kessaline {
namespace {

constexpr Keyword<GeometryType> c_geometryTypes[] = {{"POINT", GeometryType::Point},
                                                     {"MULTIPOINT", GeometryType::Multipoint},
                                                     {"POLYGON", GeometryType::Polygon},
                                                     {"POLYLINE", GeometryType::Polyline},
                                                     {"MULTIPATCH", GeometryType::Multipatch}};
constexpr Keyword<std::optional<bool>> c_awareness[] = {
    {"DISABLED", false}, {"SAME_AS_TEMPLATE", std::nullopt}, {"ENABLED", true}};

}  // namespace

class GPCreateFeatureClass final : public ToolComponent<GPCreateFeatureClass> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateFeatureClass",
        .classId = "C6AC0764-8C21-41B3-BF4A-BD3D77290E95"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Feature Class",
        .summary = "Creates an empty feature class, with the fields of any templates.",
    };

private:
    enum Index {
        OutPath,
        OutName,
        ShapeType,
        Templates,
        HasM,
        HasZ,
        Reference,
        ConfigKeyword,
        Grid1,
        Grid2,
        Grid3,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using namespace GPEnvConstants;
        const auto storageSetting = [&](StringView name, Label label, const DataType& type, StringView value,
                                        StringView setting) {
            list.Input(name, label, type)
                .Optional(value)
                .Category({2098, "Geodatabase Settings (optional)"})
                .DefaultEnvironment(setting);
        };
        list.Input("out_path", {2647, "Feature Class Location"}, OutputLocationType());
        list.Input("out_name", {2648, "Feature Class Name"}, DataType::Text);
        list.Input("geometry_type", {2574, "Geometry Type"}, DataType::Text)
            .Optional("POLYGON")
            .Keywords(c_geometryTypes);
        list.Input("template", {2967, "Template Feature Class"}, DataType::MultiValue(DataType::FeatureLayer))
            .Optional();
        list.Input("has_m", {2586, "Has M"}, DataType::Text).Optional("DISABLED").Keywords(c_awareness);
        list.Input("has_z", {2587, "Has Z"}, DataType::Text).Optional("DISABLED").Keywords(c_awareness);
        list.Input("spatial_reference", {2924, "Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(c_outputCoordinateSystem)
            .DependsOn(OutPath);
        storageSetting("config_keyword", {2002, "Configuration Keyword"}, DataType::Text, "", c_configKeyword);
        storageSetting("spatial_grid_1", {2569, "Output Spatial Grid 1"}, DataType::Double, "1000", c_spatialGrid1);
        storageSetting("spatial_grid_2", {2644, "Output Spatial Grid 2"}, DataType::Double, "0", c_spatialGrid2);
        storageSetting("spatial_grid_3", {3850, "Output Spatial Grid 3"}, DataType::Double, "0", c_spatialGrid3);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        UpdateConfigKeyword(validation, ConfigKeyword, OutPath);
        if (validation.ShapeType(Templates) != GeometryType::Null)
            validation.SetDefault(ShapeType, ToUpper(GeometryTypeName(validation.ShapeType(Templates))));
        validation.InternalValidate();
        if (ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::FeatureClass))
            validation.PopulateOutputDataElement(Output, {}, Layout(validation));
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::FeatureClass);
        run.CreateFeatureClass(path, Layout(run)).Commit();
        run.Set(Output, path);
    }

    static OutputSpec Layout(const ParameterValues& values) {
        const Environment& environment = values.GetEnvironment();
        const std::vector<FeatureSource> templates = values.DecodeFeatureLayers(Templates);
        const bool templateHasZ =
            templates.empty() ? environment.OutputHasZ(false) : templates.front().GetGeometryDef().hasZ;
        const bool templateHasM =
            templates.empty() ? environment.OutputHasM(false) : templates.front().GetGeometryDef().hasM;
        return {.shapeType = values.Choice(ShapeType, c_geometryTypes),
                .extraFields = TemplateFields(templates, environment),
                .spatialReference = WithEnvironmentPrecision(
                    values.Get<SpatialReference>(Reference).value_or(SpatialReference()), environment),
                .hasZ = values.Choice(HasZ, c_awareness).value_or(templateHasZ),
                .hasM = values.Choice(HasM, c_awareness).value_or(templateHasM),
                .warnIfEmpty = false};
    }
};

template const ComponentClass& ClassOf<GPCreateFeatureClass>();

}  // namespace kessaline
