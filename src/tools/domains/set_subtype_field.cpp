/*
 * Holds two tools that change the subtype settings of a table: one names or clears the field that
 * carries the subtype code, the other picks the default code. Both do their work in a callback
 * that EditSubtypes runs on the table's definition. They build on each other, as a default can be
 * set only once the table has a subtype field.
 */
#include "server/tool_component.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

// The field and the clear switch exclude each other. Validate reports a conflict and disables the
// parameter that no longer applies, and Execute insists on exactly one of the two.
class GPSetSubtypeField final : public ToolComponent<GPSetSubtypeField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetSubtypeField",
        .classId = "13BA61F5-E0A3-41ED-874E-F7FBBE115C88"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Subtype Field",
        .summary = "Names the field of whole numbers that says which subtype each row is, with 0 as the default "
                   "subtype; or clears it, which deletes the subtypes. The values of the rows are not checked.",
    };

private:
    enum Index { InTable, FieldName, Clear, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("in_table", {2908, "Input Table"}, DataType::TableView);
        list.Input("field", {2907, "Field Name"}, DataType::Field)
            .Optional()
            .DependsOn(InTable)
            .Within(Domain::FieldTypes({SmallInteger, Integer}));
        list.Switch("clear_value", {2910, "Clear Value"}, "TRUE", "FALSE", false);
        list.Derived("out_table", {2909, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        validation.RequireWholeDefinition(InTable);
        // Earlier errors end the validation here, so the enabled states below are worked out only
        // from parameters that passed.
        if (validation.HasError())
            return;
        if (validation.Has(FieldName) && validation.Boolean(Clear)) {
            validation.SetBadParameter(FieldName, msg::FieldOrClear());
            validation.SetBadParameter(Clear, msg::FieldOrClear());
            return;
        }
        // A given field disables the switch, and a switch that is on disables the field. With
        // neither, both stay enabled and the user can still choose.
        validation.EnableParameter(Clear, !validation.Has(FieldName));
        validation.EnableParameter(FieldName, !validation.Boolean(Clear));
    }

    void Execute(Execution& run) override {
        // Equal values mean both or neither: a field with the switch on gives true and true, no
        // field with the switch off gives false and false. Either way the request is ambiguous or
        // empty, and it fails before the table is touched.
        if (run.Has(FieldName) == run.Boolean(Clear))
            throw Error(msg::FieldOrClear(), E_FAIL);
        EditSubtypes(run, InTable, [&](const Table& table, Subtypes& subtypes) {
            if (run.Boolean(Clear))
                return void(subtypes = {});
            // The name is taken from the table's own field list, so the definition keeps the
            // table's spelling and not what the user typed. Subtypes already defined stay; only
            // the field and the default code change.
            subtypes.field = table.GetFields()[table.FieldIndex(run.Text(FieldName))].name;
            subtypes.defaultCode = 0;
        });
    }
};

class GPSetDefaultSubtype final : public ToolComponent<GPSetDefaultSubtype> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetDefaultSubtype",
        .classId = "98A8E017-88B5-4D35-A0F9-0F6309BCBEB3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Default Subtype",
        .summary = "Chooses the subtype of the rows that are added without one.",
    };

private:
    enum Index { InTable, Code, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2897, "Input Table"}, DataType::TableView);
        list.Input("subtype_code", {2899, "Subtype Code"}, DataType::Long);
        list.Derived("out_table", {2898, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        // The domain and the proposed code are set before InternalValidate, so the standard checks
        // work with both. Without a table element the parameter is left as it is.
        if (const DataElement* table = validation.Element(InTable)) {
            StringArray codes;
            for (const Subtype& subtype : table->schema.subtypes.subtypes)
                codes.push_back(std::to_string(subtype.code));
            // A table with subtypes takes one of its codes; one without them keeps the code as typed.
            Domain offered = Domain::Suggestions(codes);
            if (!codes.empty()) {
                // The list is captured by copy because the domain is used after this block, when
                // `codes` no longer exists.
                offered = offered.And(Domain([codes](const Value& value) -> std::optional<Message> {
                    const std::optional<double> code = value.Number();
                    // The value is compared as the text of a whole number. With codes 1 and 5, the
                    // value 5 becomes "5" and passes, while 7 gets the message that lists "1, 5".
                    if (code && FindNoCase(codes, std::to_string(static_cast<int64_t>(*code))))
                        return std::nullopt;
                    return msg::NotInDomain(value.Text(), Join(codes, ", "));
                }));
            }
            validation.SetDomain(Code, offered);
            // Fills in the first code only when the user has given none.
            if (!validation.Has(Code) && !codes.empty())
                validation.Set(Code, codes.front());
        }
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        validation.RequireWholeDefinition(InTable);
    }

    void Execute(Execution& run) override {
        EditSubtypes(run, InTable, [&](const Table& table, Subtypes& subtypes) {
            // A default code means nothing without a field to hold it, so the tool refuses such a
            // table.
            if (!subtypes.HasField())
                throw Error(msg::NoSubtypeField(table.Path()), E_FAIL);
            subtypes.defaultCode = static_cast<int32_t>(run.Long(Code).value_or(0));
        });
    }
};

// Explicit instantiation defines the members of ClassRecordOf for the class even though nothing
// else here uses them, so each tool class needs its own line.
template struct ClassRecordOf<GPSetSubtypeField>;
template struct ClassRecordOf<GPSetDefaultSubtype>;

}  // namespace kessaline
