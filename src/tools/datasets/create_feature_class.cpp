#include "server/tool_component.h"
#include "tools/datasets/new_feature_class.h"
#include "tools/datasets/output_location.h"

namespace kessaline {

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
    using enum NewFeatureClass::Index;
    enum { ConfigKeyword = NewFeatureClass::Count, Grid1, Grid2, Grid3, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using namespace GPEnvConstants;
        const auto storageSetting = [&](StringView name, Label label, const DataType& type, StringView value,
                                        StringView setting) {
            list.Input(name, label, type)
                .Optional(value)
                .Category({2098, "Geodatabase Settings (optional)"})
                .DefaultEnvironment(setting);
        };
        NewFeatureClass::DeclareParameters(list, OutputLocationType(), "POINT,MULTIPOINT,POLYGON,POLYLINE,MULTIPATCH");
        storageSetting("config_keyword", {2002, "Configuration Keyword"}, DataType::Text, "", c_configKeyword);
        storageSetting("spatial_grid_1", {2569, "Output Spatial Grid 1"}, DataType::Double, "1000", c_spatialGrid1);
        storageSetting("spatial_grid_2", {2644, "Output Spatial Grid 2"}, DataType::Double, "0", c_spatialGrid2);
        storageSetting("spatial_grid_3", {3850, "Output Spatial Grid 3"}, DataType::Double, "0", c_spatialGrid3);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        UpdateConfigKeyword(validation, ConfigKeyword, OutPath);
        NewFeatureClass::DefaultToTemplateShapeType(validation);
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
        const GeometryDef shapes = NewFeatureClass::Shapes(values);
        return {.shapeType = shapes.type,
                .extraFields = TemplateFields(values.DecodeFeatureLayers(Templates), values.GetEnvironment()),
                .spatialReference = shapes.spatialReference,
                .hasZ = shapes.hasZ,
                .hasM = shapes.hasM,
                .warnIfEmpty = false};
    }
};

template const ComponentClass& ClassOf<GPCreateFeatureClass>();

}  // namespace kessaline
