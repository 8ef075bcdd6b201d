/*
 * Deletes the chosen fields from a table in one edit, and drops their entries from the field info
 * if the input has a layer. Execute carries the choice as names, not positions: they are collected
 * before the edit begins and looked up afresh before each deletion. Validate turns away required
 * fields, and Execute refuses joins and tables that are being edited.
 */
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPDropField final : public ToolComponent<GPDropField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDropField",
        .classId = "A83AC80A-BDFA-4F87-A926-175750A472A3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Field",
        .summary = "Deletes fields from a table or feature class.",
    };

private:
    enum Index { InTable, DropField, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView)
            .Within(TablesDomain({.refuseJoinedTables = true}));
        list.Input("drop_field", {2496, "Drop Field"}, DataType::MultiValue(DataType::Field)).DependsOn(InTable);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        TolerateMissingFields(validation, DropField);
        // Stops at the first required field, before the description of the output loses any field.
        for (const Value& member : validation[DropField].Members()) {
            const Field* field = member.As<Field>();
            if (field && IsRequired(*field))
                return validation.SetBadParameter(DropField, msg::CannotDeleteRequiredField(field->name));
        }
        for (const String& name : validation.Texts(DropField))
            validation.Describe(OutTable).RemoveField(name);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        // Both refusals come before EditFields, so no edit has begun when they are thrown.
        if (input.table->IsBeingEdited())
            throw Error(msg::BeingEdited(input.text));
        if (input.table->IsJoin())
            throw Error(msg::CannotDeleteJoinedField(input.text));
        // A position holds only while the fields stay the same: of A, B and C, losing A moves C
        // from 2 to 1. Hence the names are kept.
        StringArray names;
        for (int field : FieldIndexesOrWarn(run, input, run.Texts(DropField)))
            names.push_back(input.GetFields()[field].name);

        // Its fields are looked up by name, once another run's change of them that it waited for is read.
        TableEdit edit = run.EditFields(input);
        for (const String& name : names) {
            run.Inform(Format("Dropping {} from {}...", input.fieldInfo.Of(name).newName, input.text));
            run.CheckTrackCancel();
            // As if this run came after another that deleted or renamed the field while this one waited.
            if (const auto field = input.table->GetFields().Find(name))
                edit.DeleteField(*field);
            else
                run.Warn(msg::FieldGoneMeanwhile(name, input.text));
        }
        edit.Commit();
        // Comes after Commit, so the layer keeps its entries if the edit fails. Entries of fields
        // that were found already gone are removed too.
        if (input.layer)
            std::erase_if(input.layer->fieldInfo.entries,
                          [&](const FieldInfo::Entry& entry) { return FindNoCase(names, entry.field); });
    }
};

template struct ClassRecordOf<GPDropField>;

}  // namespace kessaline
