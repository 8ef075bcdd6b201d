/*
 * Gives a field a new default value or takes it away, in one of two places: the field's own
 * definition, or the entries that chosen subtypes keep for that field. Validate checks the text
 * against the field's type and keeps the value and the clear switch from being used together.
 * Execute turns the text into one typed value, with null standing for clearing, and then follows a
 * single path: an AlterField edit of the table, or an EditSubtypes callback that changes each
 * chosen subtype.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAssignDefaultToField final : public ToolComponent<GPAssignDefaultToField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAssignDefaultToField",
        .classId = "4F468D24-A76F-40BF-AE7B-F5CA30A68463"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Assign Default To Field",
        .summary = "Sets or clears the value that a field takes in new rows: of the field itself, or within chosen "
                   "subtypes.",
    };

private:
    // The positions must follow the order in which ParameterInfo adds the parameters, because the
    // values are looked up by these numbers.
    enum Index { InTable, FieldName, DefaultValue, Subtypes, Clear, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {3198, "Input Table"}, DataType::TableView);
        list.Input("field_name", {3199, "Field Name"}, DataType::Field).DependsOn(InTable).Within(DomainFieldTypes());
        list.Input("default_value", {3200, "Default Value"}, DataType::Text).Optional();
        list.Input("subtype_code", {3201, "Subtype"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(InTable);
        list.Switch("clear_value", {3202, "Clear Value"}, "TRUE", "FALSE", false);
        list.Derived("out_table", {3203, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        OfferSubtypes(validation, InTable, Subtypes);
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        if (!validation.RequireWholeDefinition(InTable)) {
            // The subtypes offered were read without what is damaged.
            validation.ClearMessage(Subtypes);
            return;
        }
        const DataElement* table = validation.Element(InTable);
        // A field name that the table does not have skips this check, as there is no type to check
        // the value against.
        if (const auto field = table ? table->schema.fields.Find(validation.Text(FieldName)) : std::nullopt)
            CheckValueForType(validation, DefaultValue, table->schema.fields[*field].type);
        // With both given, the branch below would disable both parameters at once and leave
        // neither open for correction, so both get the message instead. With one given, the other
        // is disabled; with none given, both stay open.
        if (validation.Has(DefaultValue) && validation.Boolean(Clear)) {
            validation.SetBadParameter(DefaultValue, msg::DefaultOrClear());
            validation.SetBadParameter(Clear, msg::DefaultOrClear());
        } else {
            validation.EnableParameter(Clear, !validation.Has(DefaultValue));
            validation.EnableParameter(DefaultValue, !validation.Boolean(Clear));
        }
        if (validation.Has(Subtypes))
            ValidateDomainMemberValue(validation, Subtypes);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const int position = input.table->FieldIndex(run.Text(FieldName));
        Field field = input.table->GetFields()[position];
        // With neither a value nor the switch there is nothing to change, so the run ends before
        // any edit is opened.
        if (!run.Has(DefaultValue) && !run.Boolean(Clear))
            return;
        // Clearing is tested first and gives a null value. Otherwise the text is read as the
        // field's type, so "5" for an integer field becomes the number 5.
        const Variant value =
            run.Boolean(Clear) ? Variant() : ReadValue(run.Text(DefaultValue), field.type, msg::DomainValueNotOfType);
        const StringArray chosen = run.Texts(Subtypes);
        // Subtypes named for a table that has none are passed over, and the field's own default is
        // changed.
        if (chosen.empty() || input.table->Schema().subtypes.subtypes.empty()) {
            field.defaultValue = value;
            run.CheckMayCommit();
            TableEdit edit = run.Edit(input);
            edit.AlterField(position, field);
            return edit.Commit();
        }
        EditSubtypes(run, InTable, [&](const Table& table, kessaline::Subtypes& subtypes) {
            for (const String& entry : chosen) {
                // Each entry is brought back to its code, since subtypes are found by code here
                // and not by the text of the entry.
                const int32_t code = EntrySubtypeCode(entry);
                const auto subtype = std::ranges::find(subtypes.subtypes, code, &Subtype::code);
                if (subtype == subtypes.subtypes.end())
                    throw Error(Message{msg::NotInDomain.id, Format("{} has no subtype {}.", table.Path(), code)},
                                E_INVALIDARG);
                // Only this field's entry in the subtype changes; the default in the field's own
                // definition stays as it was.
                subtype->fields[field.name].defaultValue = value;
            }
        });
    }
};

template struct ClassRecordOf<GPAssignDefaultToField>;

}  // namespace kessaline
