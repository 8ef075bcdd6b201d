/*
 * Deletes the named attribute indexes of a table. Validate offers the names that
 * MakeIndexNameDomain finds removable and takes the chosen ones out of the described output.
 * Execute looks each name up again in the stored table, and collects the deletions in one edit
 * that is committed at the end. Names are compared without regard to case throughout.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPDeleteIndex final : public ToolComponent<GPDeleteIndex> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteIndex",
        .classId = "A458C143-8CCE-46C5-A12A-2D66C4922B56"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Attribute Index",
        .summary = "Deletes attribute indexes of a table, by their names.",
    };

private:
    enum Index { InTable, IndexNames, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2461, "Input Table"}, DataType::TableView);
        list.Input("index_name", {2459, "Index Name or Indexed Item"}, DataType::MultiValue(DataType::Text));
        list.Derived("out_table", {2460, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        const DataElement* table = validation.Element(InTable);
        // As long as the table is not known, the domain is an empty one, which also replaces that
        // of a table chosen before.
        validation.SetDomain(IndexNames, table ? MakeIndexNameDomain(*table) : Domain());
        validation.InternalValidate();
        // The names are checked against the domain only if the table itself has no error, for
        // otherwise there is no sound list to compare with.
        if (!validation.HasError(InTable) && validation.Has(IndexNames))
            ValidateDomainMemberValue(validation, IndexNames);
        ChangeDescription(validation, OutTable, [names = validation.Texts(IndexNames)](DataElement& output) {
            std::erase_if(output.indexes, [&](const TableIndex& index) { return FindNoCase(names, index.name); });
        });
    }

    void Execute(Execution& run) override {
        const TablePtr table = StoredTable(run.DecodeTableView(InTable));
        TableEdit edit = run.Edit(table);
        for (const String& name : run.Texts(IndexNames)) {
            // A name without an index brings a warning and not an error, so the remaining names
            // are still dealt with.
            if (std::ranges::any_of(table->Indexes(),
                                    [&](const TableIndex& index) { return EqualsNoCase(index.name, name); }))
                edit.DeleteIndex(name);
            else
                run.Warn(Format("{} has no index {}.", table->Path(), name));
        }
        edit.Commit();
    }

    /// The indexes that the format does not depend on.
    static Domain MakeIndexNameDomain(const DataElement& table) {
        const Fields& fields = table.schema.fields;
        StringArray names;
        for (const TableIndex& index : table.indexes) {
            // Set only for an index over exactly one field that the table has.
            const auto only = index.fields.size() == 1 ? fields.Find(index.fields[0]) : std::nullopt;
            // An index over the object id alone is not offered, but one over the object id and a
            // name field is. That of a global id is held back only where the table is versioned.
            const bool isOfIds = only && (fields[*only].type == FieldType::Oid ||
                                          (fields[*only].type == FieldType::GlobalId && table.versioned));
            // Indexes whose names differ only in case appear once.
            if (!index.spatial && !isOfIds && !FindNoCase(names, index.name))
                names.push_back(index.name);
        }
        return Domain::Keywords(names);
    }
};

template struct ClassRecordOf<GPDeleteIndex>;

}  // namespace kessaline
