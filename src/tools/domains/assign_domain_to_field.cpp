/*
 * Ties a field, or the field within chosen subtypes, to an attribute domain of the same
 * geodatabase. Validate suggests only the domains whose type equals the field's, but lets other
 * names through with a warning at most, unless the domain cannot be read. Execute is therefore
 * where the types are compared for good: it looks the domain up, refuses one of another type with
 * an explanation, and hands the change to SetFieldDomain.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAssignDomainToField final : public ToolComponent<GPAssignDomainToField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAssignDomainToField",
        .classId = "29A74ED1-D8F4-4A08-839F-36CB91633A58"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Assign Domain To Field",
        .summary = "Holds the values of a field to an attribute domain of its geodatabase. The values that it holds "
                   "already are not checked.",
    };

private:
    // ParameterInfo adds the parameters in this order, and the helpers that take an index, such as
    // SetFieldDomain, rely on it.
    enum Index { InTable, FieldName, DomainName, Subtypes, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2157, "Input Table"}, DataType::TableView);
        list.Input("field_name", {2156, "Field Name"}, DataType::Field).DependsOn(InTable).Within(DomainFieldTypes());
        list.Input("domain_name", {2155, "Domain Name"}, DataType::Text);
        list.Input("subtype_code", {2159, "Subtype"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(InTable);
        list.Derived("out_table", {2158, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        const DataElement* table = validation.Element(InTable);
        // Both the table and a field name are needed before a field can be looked up; without
        // either, the suggestions for the domain are left as they are.
        const auto field =
            table && validation.Has(FieldName) ? table->schema.fields.Find(validation.Text(FieldName)) : std::nullopt;
        if (field) {
            StringArray names;
            // When the workspace cannot be opened, the list of names stays empty and the parameter
            // is left without suggestions.
            if (const auto workspace = DomainWorkspace::TryOpen(validation, InTable)) {
                for (const AttributeDomain& domain : workspace->domains->Domains()) {
                    // The types must be equal, not merely convertible: for a SmallInteger field, a
                    // domain of type Integer is not suggested.
                    if (domain.fieldType == table->schema.fields[*field].type)
                        names.push_back(domain.name);
                }
            }
            validation.SetDomain(DomainName, Domain::Suggestions(names));
        }
        validation.InternalValidate();
        // The answer is kept because a domain that was refused as unreadable should not also get
        // the warning that it is not among the suggestions.
        const bool unreadable = RefuseUnreadableDomain(validation, InTable, DomainName);
        RequireGeodatabaseTable(validation, InTable);
        if (!validation.RequireWholeDefinition(InTable)) {
            // The subtypes offered were read without what is damaged.
            validation.ClearMessage(Subtypes);
            return;
        }
        // A name outside the suggestions gets a warning here, while a domain of another type is
        // stopped by the comparison in Execute.
        if (validation.Has(DomainName) && !unreadable)
            WarnValueNotInDomain(validation, DomainName);
        OfferSubtypes(validation, InTable, Subtypes);
        if (validation.Has(Subtypes))
            ValidateDomainMemberValue(validation, Subtypes);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const DomainWorkspace workspace = DomainWorkspace::Open(run, InTable);
        // Require is given no domain type, unlike in the tool that deletes codes, because coded
        // values and ranges can both be assigned.
        const AttributeDomain domain = workspace.Require(run.Text(DomainName));
        const Field& field = input.table->GetFields()[input.table->FieldIndex(run.Text(FieldName))];
        // This comparison has to come before SetFieldDomain, since Validate does not stop a domain
        // of another type.
        if (field.type != domain.fieldType) {
            Message refusal = msg::FieldTypeNotDomainType(field.name, GetFieldType(field.type), domain.name,
                                                          GetFieldType(domain.fieldType));
            // A reason in unstatedType means that the domain did not state its type and that it
            // was worked out. The refusal then also names the source: the fields that use the
            // domain if fromFields is set, otherwise the bounds of a range or the codes of a coded
            // domain.
            if (!domain.unstatedType.why.empty())
                refusal = refusal.With(msg::DomainTypeGuessed(GetFieldType(domain.fieldType),
                                                              domain.unstatedType.fromFields
                                                                  ? "the fields that name the domain"
                                                              : domain.type == DomainType::Range ? "the domain's bounds"
                                                                                                 : "the domain's codes",
                                                              domain.unstatedType.why)
                                           .text);
            throw Error(refusal, E_INVALIDARG);
        }
        // The name is passed as the domain that was found spells it, not as it was typed. The
        // field and the subtypes go as parameter indexes, which SetFieldDomain reads from the run.
        SetFieldDomain(run, InTable, FieldName, Subtypes, domain.name);
    }
};

template struct ClassRecordOf<GPAssignDomainToField>;

}  // namespace kessaline
