/*
 * Adds a subtype to a table's list and sees to it that the default code names one that exists.
 * Validate warns early about a table without a subtype field. Execute passes its change as a
 * callback to EditSubtypes, which supplies the table and the subtypes to alter.
 */
#include "server/tool_component.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAddSubtype final : public ToolComponent<GPAddSubtype> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddSubtype",
        .classId = "28DDABA4-7E82-4ACA-8381-84A468FDAB95"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Subtype",
        .summary = "Adds a subtype to a table that has a subtype field. The first becomes the default one.",
    };

private:
    enum Index { InTable, Code, Name, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2065, "Input Table"}, DataType::TableView);
        list.Input("subtype_code", {2067, "Subtype Code"}, DataType::Long);
        list.Input("subtype_description", {2068, "Subtype Name"}, DataType::Text);
        list.Derived("out_table", {2066, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        validation.RequireWholeDefinition(InTable);
        const DataElement* table = validation.Element(InTable);
        // Asked only if the checks above found no error with the table, so that their message is
        // not replaced by this one.
        if (table && !validation.HasError(InTable) && !table->schema.subtypes.HasField())
            validation.SetBadParameter(InTable, msg::NoSubtypeField(validation.Text(InTable)));
    }

    void Execute(Execution& run) override {
        EditSubtypes(run, InTable, [&](const Table& table, Subtypes& subtypes) {
            // Asked again because Validate skips the question when the table has no element.
            if (!subtypes.HasField())
                throw Error(msg::NoSubtypeField(table.Path()), E_FAIL);
            // A default that names no subtype gives way to the first that there is.
            const bool keepsDefault = subtypes.Find(subtypes.defaultCode) != nullptr;
            // A code that is not given counts as 0. The parameter is narrowed to 32 bits here.
            const auto code = static_cast<int32_t>(run.Long(Code).value_or(0));
            subtypes.Add({.code = code, .name = run.Text(Name)});
            // With the subtypes 1 and 2 and the default 2, adding 3 leaves the default at 2. If
            // the default were 0, which names neither, it would become 3.
            if (!keepsDefault)
                subtypes.defaultCode = code;
        });
    }
};

template struct ClassRecordOf<GPAddSubtype>;

}  // namespace kessaline
