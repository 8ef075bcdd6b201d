/*
 * Applies a list of field entries to a table or a layer. On a plain table each entry's new name
 * becomes the field's alias, through one schema edit; on a layer only the visibility and the ratio
 * of the layer's own entries change, and the table is not edited. Validation fills the list from
 * the table's present aliases, so that a user changes just the entries of interest.
 */
#include "host/framework/value_text.h"
#include "server/tool_component.h"
#include "tools/cad/messages.h"

namespace kessaline {

class GPAssignCADAlias final : public ToolComponent<GPAssignCADAlias> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAssignCADAlias",
        .classId = "D22C3C87-C23D-4B6D-81A9-06ED9D329021"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Assign CAD Alias",
        .summary = "Gives fields the aliases under which the CAD conversions know drawing properties (Layer, Color, "
                   "Elevation, ...); on a layer it shows and hides its fields instead.",
    };

private:
    // In the order in which ParameterInfo lists the parameters; DependsOn and SameAs refer to the
    // table by this index.
    enum Index { InTable, Info, OutTable };

    /// The names under which the CAD conversions know drawing properties, offered as the fields' new names.
    static constexpr StringView c_cadNamesNote =
        "The CAD names a field may take as its alias: CadType, Level, Color, LineWt, Layer, RefName, Class, "
        "Linetype, LTScale, Width, Thickness, CadAngle, CadModel, Elevation, GGroup, ExtX, ExtY, ExtZ, ScaleX, "
        "ScaleY, ScaleZ, RegApp, TxtValue, TxtMemo, DocName, DocPath.";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("field_info", {2032, "Field Info"}, DataType::FieldInfo).DependsOn(InTable).Note(c_cadNamesNote);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        // Fills the list when it is missing, or when the user has not altered it and the table is
        // yet to be validated, as after another table was chosen. Entries that the user altered
        // are not overwritten.
        if (validation.UpdateValues() && validation.Element(InTable) &&
            (!validation.Has(Info) || (!validation.IsAltered(Info) && !validation.IsValidated(InTable)))) {
            const FieldInfo info = FromTable(*validation.Element(InTable));
            validation.Put(Info, Value(ValueText(info), info));
        }
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        // Without a list there are no entries, and the loops below change nothing.
        const FieldInfo info = run.Get<FieldInfo>(Info).value_or(FieldInfo());
        if (input.layer) {
            // A layer shows and hides its fields, and splits their values by ratio, as the entries say; the table
            // keeps its aliases.
            std::vector<FieldInfo::Entry>& own = input.layer->fieldInfo.entries;
            for (const Field& field : input.table->GetFields()) {
                const auto named = [&](const FieldInfo::Entry& entry) { return EqualsNoCase(entry.field, field.name); };
                // The first entry that names the field counts, whatever its case. Entries for
                // names that the table lacks are never reached, as the loop runs over the table's
                // fields.
                const auto given = std::ranges::find_if(info.entries, named);
                if (given == info.entries.end())
                    continue;
                auto entry = std::ranges::find_if(own, named);
                // A field that the layer has no entry for gets one at the end of the layer's list,
                // which then takes the given values.
                if (entry == own.end())
                    entry = own.insert(own.end(), {.field = field.name});
                entry->visible = given->visible;
                entry->ratio = given->ratio;
            }
            // Returns before the checks and the edit below, which concern only changes to the
            // table's schema.
            return;
        }
        Table& table = *input.table;
        // Tables kept as files in a folder are refused, as they hold no aliases.
        if (WorkspaceTypeOf(table.Format()) == WorkspaceType::Folder)
            throw Error(msg::CadNoAliases(input.text));
        if (table.IsBeingEditedAnywhere())
            throw Error(msg::SchemaLocked(input.text));
        TableEdit edit = run.Edit(input);
        for (const FieldInfo::Entry& entry : info.entries) {
            const std::optional<int> field = table.GetFields().Find(entry.field);
            // Passes over an entry whose field the table lacks, or whose new name is empty or just
            // the field's name. For example, field "LYR" with the new name "Layer" gets that
            // alias, while "LYR" with "LYR" is left alone.
            if (!field || entry.newName.empty() || entry.newName == entry.field)
                continue;
            // A copy of the whole definition, so that the alias is the one thing that differs when
            // the field is altered.
            Field changed = table.GetFields()[*field];
            changed.alias = entry.newName;
            edit.AlterField(*field, changed);
        }
        edit.Commit();
    }

    /// An entry for each field but the id and the shape, with its alias as its new name.
    static FieldInfo FromTable(const DataElement& table) {
        // A field without an alias is listed under its own name, which Execute passes over, so an
        // untouched entry does not create an alias.
        FieldInfo info;
        for (const Field& field : table.schema.fields)
            if (field.type != FieldType::Oid && field.type != FieldType::Geometry)
                info.entries.push_back(
                    {.field = field.name, .newName = field.alias.empty() ? field.name : field.alias, .visible = true});
        return info;
    }
};

template struct ClassRecordOf<GPAssignCADAlias>;

}  // namespace kessaline
