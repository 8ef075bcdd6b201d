/*
 * Adds attribute indexes to the stored table behind a table view, in one of two ways that depend
 * on the format. Shapefiles and coverages get a separate index for each field, named after it, and
 * the name, unique and ascending options do not apply; other tables get one named index over the
 * chosen fields together. HasIndexPerField makes this choice in both Validate and Execute, so the
 * options offered match what is run.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPCreateIndex final : public ToolComponent<GPCreateIndex> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateIndex",
        .classId = "7BC5463B-FAAC-4809-81FC-21C440D67D61"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Attribute Index",
        .summary = "Adds an index over fields of a table. A .shp or .dbf file gets one index for each field.",
    };

private:
    enum Index { InTable, IndexedFields, IndexName, Unique, Ascending, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2312, "Input Table"}, DataType::TableView);
        list.Input("fields", {2017, "Fields to Index"}, DataType::MultiValue(DataType::Field))
            .DependsOn(InTable)
            .Within(IndexableFields(false));
        list.Input("index_name", {2311, "Index Name"}, DataType::Text).Optional();
        list.Switch("unique", {2314, "Unique"}, "UNIQUE", "NON_UNIQUE", false);
        list.Switch("ascending", {2309, "Ascending"}, "ASCENDING", "NON_ASCENDING", false);
        list.Derived("out_table", {2313, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        const DataElement* table = validation.Element(InTable);
        // Until the table is known it counts as one that takes a named index, so the name stays
        // enabled.
        const bool perField = table && HasIndexPerField(table->format);
        validation.SetDomain(IndexedFields, IndexableFields(perField));
        validation.EnableParameter(IndexName, !perField);
        // Versioned tables lose these two options but keep the name.
        for (Index option : {Unique, Ascending})
            validation.EnableParameter(option, !perField && !(table && table->versioned));
        if (perField)
            ClearParameterValue(validation, IndexName);

        validation.InternalValidate();
        // Past this point the table takes a named index, which is why CheckName insists on a name
        // though the parameter is declared optional.
        if (validation.HasError(InTable) || perField)
            return;
        CheckName(validation, *validation.Element(InTable));
        // The new index is described by its name alone, the part that CheckName compares.
        ChangeDescription(validation, OutTable,
                          [&](DataElement& output) { output.indexes.push_back({validation.Text(IndexName)}); });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const TablePtr table = StoredTable(input);
        StringArray fields;
        // The input may show fields under names of its own. BaseFieldIndex gives the position in
        // the stored table, and the index is built with the name found there.
        for (const String& name : run.Texts(IndexedFields))
            fields.push_back(table->GetFields()[BaseFieldIndex(input, name)].name);

        TableEdit edit = run.Edit(table);
        if (HasIndexPerField(table->Format())) {
            // Fields A and B give two indexes here, A over A and B over B, in one commit. The
            // other branch gives one index over A and B in the order chosen.
            for (const String& field : fields)
                edit.AddIndex({field, {field}});
        } else {
            edit.AddIndex({run.Text(IndexName), fields, run.Boolean(Unique), run.Boolean(Ascending)});
        }
        edit.Commit();
    }

    static bool HasIndexPerField(DataFormat format) {
        return format == DataFormat::Shp || format == DataFormat::Coverage;
    }

    static Domain IndexableFields(bool inFiles) {
        return Domain::FieldTypes(inFiles ? PlainFieldTypes()
                                          : PlainFieldTypes({FieldType::Guid, FieldType::GlobalId}));
    }

    static void CheckName(Validation& validation, const DataElement& table) {
        const String& name = validation.Text(IndexName);
        // Formats with an index per field have already left Validate, so a folder format that gets
        // here takes no index. The error goes to the table, as no other name would help.
        if (WorkspaceTypeOf(table.format) == WorkspaceType::Folder)
            validation.SetBadParameter(InTable, msg::IndexNotSupported(table.path));
        // Case is ignored: "idx_road" clashes with "IDX_ROAD".
        if (name.empty())
            validation.SetBadParameter(IndexName, msg::ValueNeeded("Index Name"));
        else if (std::ranges::any_of(table.indexes,
                                     [&](const TableIndex& index) { return EqualsNoCase(index.name, name); }))
            validation.SetBadParameter(
                IndexName,
                {msg::NotInDomain.id, Format("The table already has an index {}. Choose another name.", name)});
    }
};

template struct ClassRecordOf<GPCreateIndex>;

}  // namespace kessaline
