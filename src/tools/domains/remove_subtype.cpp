/*
 * Deletes the listed subtypes from a table's definition and keeps the default code in step with
 * those left. Validate offers the table's subtypes and checks the chosen entries against them.
 * Execute works inside the callback of EditSubtypes, which hands it the definition to change.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPRemoveSubtype final : public ToolComponent<GPRemoveSubtype> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveSubtype",
        .classId = "D15A90B7-A6E8-405F-BC76-E48553069C1D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Subtype",
        .summary = "Removes subtypes from a table. The rows of a removed subtype keep their code.",
    };

private:
    enum Index { InTable, Codes, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2856, "Input Table"}, DataType::TableView);
        list.Input("subtype_code", {2858, "Subtype Code"}, DataType::MultiValue(DataType::Text));
        list.Derived("out_table", {2857, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        // The list has to be in place before InternalValidate, which checks the parameters against
        // their domains.
        OfferSubtypes(validation, InTable, Codes);
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, InTable);
        if (!validation.RequireWholeDefinition(InTable))
            validation.ClearMessage(Codes);
        else if (validation.Has(Codes))
            ValidateDomainMemberValue(validation, Codes);
    }

    void Execute(Execution& run) override {
        EditSubtypes(run, InTable, [&](const Table& table, Subtypes& subtypes) {
            bool removesDefault = false;
            for (const String& entry : run.Texts(Codes)) {
                const int32_t code = EntrySubtypeCode(entry);
                // Nothing erased means that the code is unknown, and the run fails. A code listed
                // twice fails too, at its second entry, because the first has already erased it.
                if (std::erase_if(subtypes.subtypes, [&](const Subtype& subtype) { return subtype.code == code; }) == 0)
                    throw Error(Message{msg::NotInDomain.id, Format("{} has no subtype {}.", table.Path(), code)},
                                E_INVALIDARG);
                // Compares with the default as it was before the run, since the loop does not
                // change it. With codes 1, 2 and 5 and default 1, removing 1 and 5 makes 2 the
                // default, while removing only 5 leaves 1.
                removesDefault |= code == subtypes.defaultCode;
            }
            // The lowest code left becomes the default; without subtypes the table needs no subtype field.
            if (subtypes.subtypes.empty())
                subtypes = Subtypes{};
            else if (removesDefault)
                subtypes.defaultCode = subtypes.subtypes.front().code;
        });
    }
};

template struct ClassRecordOf<GPRemoveSubtype>;

}  // namespace kessaline
