/*
 * Creates an empty feature class by way of CreateUnregistered, from a schema drawn from the
 * templates and the shape parameters. SchemaOf is the one source of that schema: Validate
 * describes the output with it and Execute creates the data from it, so the two agree. The leading
 * parameters are declared and numbered by NewFeatureClass, and this class adds only its own after
 * them.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"
#include "tools/datasets/new_feature_class.h"
#include "tools/datasets/unregistered_tables.h"

namespace kessaline {

class GPCreateUnRegisteredFeatureClass final : public ToolComponent<GPCreateUnRegisteredFeatureClass> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateUnRegisteredFeatureClass",
        .classId = "BFCB2043-95C8-4BFD-956B-1CA1C830CE63"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Unregistered Feature Class",
        .summary = "Creates an empty, plain table with shapes in a database, with the fields of any templates.",
    };

private:
    using enum NewFeatureClass::Index;
    // Numbering goes on from NewFeatureClass::Count, so DeclareParameters must run first and the
    // other two calls in ParameterInfo must keep this order. Otherwise the indexes would name
    // other parameters.
    enum { ConfigKeyword = NewFeatureClass::Count, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        NewFeatureClass::DeclareParameters(list, DataType::Composite({DataType::Workspace, DataType::FeatureDataset}),
                                           "POINT,MULTIPOINT,POLYGON,POLYLINE");
        AddConfigKeyword(list);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutPath);
        // Done ahead of InternalValidate, so that the standard checks already see a shape type
        // that was taken from a template.
        NewFeatureClass::DefaultToTemplateShapeType(validation);
        validation.InternalValidate();
        if (ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::FeatureClass)) {
            // Built once and only for an accepted name; fields, shape type and spatial reference
            // then all stem from the same schema.
            const TableSchema schema = SchemaOf(validation);
            validation.Describe(Output)
                .SetFields(schema.fields)
                .SetShapeType(schema.geometry.type)
                .SetSpatialReference(schema.geometry.spatialReference);
        }
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::FeatureClass);
        CreateUnregistered(run, path, SchemaOf(run));
        run.Set(Output, path);
    }

    static TableSchema SchemaOf(const ParameterValues& values) {
        return UnregisteredSchema(values.DecodeFeatureLayers(Templates), "OID", NewFeatureClass::Shapes(values),
                                  values.GetEnvironment());
    }
};

template struct ClassRecordOf<GPCreateUnRegisteredFeatureClass>;

}  // namespace kessaline
