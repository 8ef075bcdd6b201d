/*
 * Creates an empty table without shapes by way of CreateUnregistered. Validate and Execute both
 * take the schema from SchemaOf, so the fields described beforehand are those the table is created
 * with. Parameters are read by their position in Index, which has to match the order of the calls
 * in ParameterInfo.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"
#include "tools/datasets/unregistered_tables.h"

namespace kessaline {

class GPCreateUnRegisteredTable final : public ToolComponent<GPCreateUnRegisteredTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateUnRegisteredTable",
        .classId = "D0471E3A-DA9E-4719-A3E5-2D09F11D1310"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Unregistered Table",
        .summary = "Creates an empty, plain table in a database, with the fields of any templates.",
    };

private:
    enum Index { OutPath, OutName, Templates, ConfigKeyword, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_path", {2649, "Table Location"}, DataType::Workspace);
        list.Input("out_name", {2650, "Table Name"}, DataType::Text);
        list.Input("template", {2970, "Template Table Name"}, DataType::MultiValue(DataType::TableView)).Optional();
        AddConfigKeyword(list);
        list.Derived("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutPath);
        validation.InternalValidate();
        // The fields are described only for an accepted name; otherwise the output keeps whatever
        // description it had.
        if (ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::Table))
            validation.Describe(Output).SetFields(SchemaOf(validation).fields);
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::Table);
        // Output is set after the creation, so an error thrown there leaves it without the new
        // path.
        CreateUnregistered(run, path, SchemaOf(run));
        run.Set(Output, path);
    }

    // The empty braces stand where the feature class tool passes its shape settings, so no
    // geometry is asked for here.
    static TableSchema SchemaOf(const ParameterValues& values) {
        return UnregisteredSchema(values.DecodeTableViews(Templates), "ObjectID", {}, values.GetEnvironment());
    }
};

template struct ClassRecordOf<GPCreateUnRegisteredTable>;

}  // namespace kessaline
