/*
 * Creates a feature class without rows, whose fields come from template classes. The parameters
 * shared with `NewFeatureClass` are declared first, followed by those for storage settings and the
 * derived output. `Layout` turns the parameter values into a specification, which `Validate` uses
 * to describe the output and `Execute` to create it, so the two agree.
 */
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"
#include "tools/datasets/new_feature_class.h"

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
    // Numbering goes on where the shared parameters end: if `Count` were 5, `ConfigKeyword` would
    // be 5 and `Grid1` 6. `ParameterInfo` therefore has to declare the shared ones first and these
    // in this order.
    enum { ConfigKeyword = NewFeatureClass::Count, Grid1, Grid2, Grid3, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using namespace GPEnvConstants;
        constexpr Label category{2098, "Geodatabase Settings (optional)"};
        const auto addGrid = [&](StringView name, Label label, StringView size, StringView setting) {
            list.Input(name, label, DataType::Double).Optional(size).Category(category).DefaultEnvironment(setting);
        };
        NewFeatureClass::DeclareParameters(list, OutputLocationType(), "POINT,MULTIPOINT,POLYGON,POLYLINE,MULTIPATCH");
        AddConfigKeyword(list).Category(category);
        addGrid("spatial_grid_1", {2569, "Output Spatial Grid 1"}, "1000", c_spatialGrid1);
        addGrid("spatial_grid_2", {2644, "Output Spatial Grid 2"}, "0", c_spatialGrid2);
        addGrid("spatial_grid_3", {3850, "Output Spatial Grid 3"}, "0", c_spatialGrid3);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        UpdateConfigKeyword(validation, ConfigKeyword, OutPath);
        // Runs before the internal validation, so that the validation sees a shape type taken from
        // a template.
        NewFeatureClass::DefaultToTemplateShapeType(validation);
        validation.InternalValidate();
        if (ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::FeatureClass))
            validation.PopulateOutputDataElement(Output, {}, Layout(validation));
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::FeatureClass);
        // Committed at once, as there are no rows to insert.
        run.CreateFeatureClass(path, Layout(run)).Commit();
        run.Set(Output, path);
    }

    // Takes the base type of values, so that it can serve validation and execution alike. An empty
    // result is what this tool is for, hence no warning about it. The templates also supply the
    // names of the id and shape fields, with "OID" and "Shape" as the defaults.
    static OutputSpec Layout(const ParameterValues& values) {
        const GeometryDef shapes = NewFeatureClass::Shapes(values);
        const std::vector<FeatureSource> templates = values.DecodeFeatureLayers(Templates);
        return {.shapeType = shapes.type,
                .extraFields = TemplateFields(templates, values.GetEnvironment()),
                .spatialReference = shapes.spatialReference,
                .hasZ = shapes.hasZ,
                .hasM = shapes.hasM,
                .warnIfEmpty = false,
                .idName = SystemFieldName(templates, FieldType::Oid, "OID"),
                .shapeName = SystemFieldName(templates, FieldType::Geometry, "Shape")};
    }
};

template struct ClassRecordOf<GPCreateFeatureClass>;

}  // namespace kessaline
