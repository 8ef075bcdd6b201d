/*
 * Takes the attribute domain off one field of a table, for the whole table or for chosen subtypes.
 * Validate builds the lists of fields and subtypes and reports on the values chosen from them;
 * Execute leaves the change itself to SetFieldDomain, which gets the same parameter positions.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/field_domains.h"

namespace kessaline {

class GPRemoveDomainFromField final : public ToolComponent<GPRemoveDomainFromField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveDomainFromField",
        .classId = "29C569A3-81C5-49D9-8608-CC2920B41FDF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Domain From Field",
        .summary = "Frees a field of its attribute domain.",
    };

private:
    // These positions must follow the order of the declarations in ParameterInfo.
    enum Index { InTable, FieldName, Subtypes, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2821, "Input Table"}, DataType::TableView);
        list.Input("field_name", {2820, "Field Name"}, DataType::Field).DependsOn(InTable).Within(DomainFieldTypes());
        list.Input("subtype_code", {2823, "Subtype"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(InTable);
        list.Derived("out_table", {2822, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        // Offers the fields that have a domain; the others are still taken, and keep none.
        validation.SetDomain(FieldName, DomainFieldTypes());
        // Runs before InternalValidate, so that the standard checks already see the narrowed field
        // list.
        UpdateFieldNameDomain(validation, InTable, FieldName);
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        if (!validation.RequireWholeDefinition(InTable)) {
            // The subtypes offered were read without what is damaged.
            validation.ClearMessage(Subtypes);
            return;
        }
        // Only a warning, which lets a field outside the list through to Execute.
        if (validation.Has(FieldName))
            WarnValueNotInDomain(validation, FieldName);
        // The list is set after InternalValidate, so the chosen subtypes need the separate check
        // below. The parameter is optional, and an empty one is not checked.
        OfferSubtypes(validation, InTable, Subtypes);
        if (validation.Has(Subtypes))
            ValidateDomainMemberValue(validation, Subtypes);
    }

    void Execute(Execution& run) override { SetFieldDomain(run, InTable, FieldName, Subtypes, ""); }
};

template struct ClassRecordOf<GPRemoveDomainFromField>;

}  // namespace kessaline
