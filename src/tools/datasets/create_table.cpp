/*
 * Creates an empty table at a location and under a name, with the fields of its templates.
 * Validate describes the output before the tool runs and Execute makes it, and both go through the
 * same two static helpers, so the name check and the field list can't differ between them. The
 * helpers read parameters by the positions in Index, which must keep the order in which
 * ParameterInfo adds them.
 */
#include "server/tool_component.h"
#include "tools/datasets/messages.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

class GPCreateTable final : public ToolComponent<GPCreateTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateTable",
        .classId = "B6E479E4-C855-49DC-8FB7-16F5C217143A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Table",
        .summary = "Creates an empty table, with the fields of any templates.",
    };

private:
    enum Index { OutPath, OutName, Templates, ConfigKeyword, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_path", {2649, "Table Location"}, OutputLocationType());
        list.Input("out_name", {2650, "Table Name"}, DataType::Text);
        list.Input("template", {2970, "Template Table Name"}, DataType::MultiValue(DataType::TableView)).Optional();
        AddConfigKeyword(list);
        list.Derived("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        UpdateConfigKeyword(validation, ConfigKeyword, OutPath);
        validation.InternalValidate();
        // FieldsOf needs the path of Output, so it runs only after ValidateOutputName, which is
        // given Output, has accepted the name.
        if (validation.Check(OutName, [&] { RefuseReservedName(validation); }) &&
            ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::Table))
            validation.Describe(Output).SetFields(FieldsOf(validation, validation.Path(Output)));
    }

    void Execute(Execution& run) override {
        // Throws before a path is composed or a table created, so a refused name leaves nothing
        // behind.
        RefuseReservedName(run);
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::Table);
        const String idName = SystemFieldName(run.DecodeTableViews(Templates), FieldType::Oid, "ObjectID");
        run.CreateTable(path, {.extraFields = FieldsOf(run, path), .warnIfEmpty = false, .idName = idName}).Commit();
        run.Set(Output, path);
    }

    // Case is ignored, so "TABLE" and "table" are refused too, while "Table1" passes.
    static void RefuseReservedName(const ParameterValues& values) {
        if (EqualsNoCase(values.Text(OutName), "Table"))
            throw Error(msg::TableNamedTable(), E_INVALIDARG);
    }

    // The path matters only where the templates yield no fields, and then only for its format.
    static Fields FieldsOf(const ParameterValues& values, StringView path) {
        Fields fields = TemplateFields(values.DecodeTableViews(Templates), values.GetEnvironment());
        if (fields.empty() && GPCatalogPath(path).Format() == DataFormat::Shp)
            fields.push_back({.name = "Field1", .type = FieldType::Integer});  // a .dbf cannot be without a column
        return fields;
    }
};

template struct ClassRecordOf<GPCreateTable>;

}  // namespace kessaline
