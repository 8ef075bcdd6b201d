/*
 * Adds a GlobalID field to a set of tables so that none is committed before the work on the others
 * has succeeded. Collect turns the inputs into a list of distinct tables and fails before any edit
 * is opened if one is unsuitable. Execute then opens an edit for each table that lacks the field,
 * finishes them all, and commits them only after that. The order of these three loops is what
 * keeps the change whole.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPAdd_Global_IDs final : public ToolComponent<GPAdd_Global_IDs> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAdd_Global_IDs",
        .classId = "525FCCB2-D77A-4FA7-A02A-C92DAEECB759"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Global IDs",
        .summary = "Gives tables and feature classes of geodatabases, those of feature datasets and the tables of "
                   "relationship classes a field GlobalID "
                   "that holds an ID for each row, unique in the world, which new rows also get. All change, or none.",
    };

private:
    enum Index { InDatasets, OutDatasets };

    static DataType Datasets() {
        return DataType::MultiValue(DataType::Composite(
            {DataType::FeatureClass, DataType::TableView, DataType::FeatureDataset, DataType::RelationshipClass}));
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_datasets", {3680, "Input Datasets"}, Datasets());
        list.Derived("out_datasets", {5263, "Output Datasets"}, Datasets()).SameAs(InDatasets);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        // Sees only the inputs themselves and passes over those not yet described; Collect repeats
        // the check on the tables it finds.
        for (const Value& member : validation[InDatasets].Members()) {
            const DataElement* element = member.Element();
            if (element && WorkspaceTypeOf(element->format) == WorkspaceType::Folder)
                validation.SetBadParameter(InDatasets, msg::GlobalIdsNeedGeodatabase(element->path));
        }
    }

    /// The tables that the inputs name, each once, in the order in which they were given.
    static std::vector<TablePtr> Collect(Execution& run) {
        std::vector<TablePtr> tables;
        StringArray seen;
        const auto add = [&](const TablePtr& table) {
            if (WorkspaceTypeOf(table->Format()) == WorkspaceType::Folder)
                throw Error(msg::GlobalIdsNeedGeodatabase(table->Path()), E_FAIL);
            // A table can be named twice, say by itself and through its feature dataset. It must
            // be listed once, or Execute would open two edits that add the same field.
            if (!EnumContainsName(seen, table->Path())) {
                seen.push_back(table->Path());
                tables.push_back(table);
            }
        };
        for (const Value& member : run[InDatasets].Members()) {
            const DataElement* element = member.Element();
            if (!element)
                throw Error(msg::CannotOpenDataset(member.Text()), E_FAIL);
            // Whatever is not a feature dataset, relationship classes included, is decoded to a
            // single table.
            if (!element->Is(DatasetKind::FeatureDataset)) {
                add(run.DecodeTableView(member).table);
                continue;
            }
            // Asked of the dataset itself, so that one in a folder is refused even if it has no
            // children.
            if (WorkspaceTypeOf(element->format) == WorkspaceType::Folder)
                throw Error(msg::GlobalIdsNeedGeodatabase(element->path), E_FAIL);
            for (const String& child : ListChildren(element->path)) {
                const std::optional<DataElement> inside = Describe(child);
                // Other kinds of children, and those that cannot be described, are passed over
                // without a message.
                if (inside && (inside->Is(DatasetKind::FeatureClass) || inside->Is(DatasetKind::Table)))
                    add(OpenTable(child));
            }
        }
        // Happens, for example, when the inputs are feature datasets without tables.
        if (tables.empty())
            throw Error(msg::NothingToProcess(), E_FAIL);
        return tables;
    }

    void Execute(Execution& run) override {
        run.Inform(msg::AddingGlobalIds());
        std::vector<TableEdit> edits;
        for (const TablePtr& table : Collect(run)) {
            // Having the field already is no error, so the tool can be run again on a mix of old
            // and new tables.
            if (table->GetFields().Find(FieldType::GlobalId)) {
                run.Inform(Format("{} has Global IDs already.", table->Path()));
                continue;
            }
            // Another field holds the name that the new one needs. This ends the whole run, and
            // edits opened for earlier tables have not been committed.
            if (const String taken = GlobalIdNameTaken(table->GetFields()); !taken.empty())
                throw Error({msg::AlreadyExists.id, Format("{} cannot get Global IDs. {}", table->Path(), taken)});
            // The edits are kept open in the list, since committing here would leave earlier
            // tables changed if a later one failed.
            edits.emplace_back(run, table);
            edits.back().AddField({.name = String(c_globalIdFieldName),
                                   .type = FieldType::GlobalId,
                                   .alias = String(c_globalIdFieldName)});
            // Cancelling is still harmless at this point, because no edit has been committed.
            run.CheckTrackCancel();
        }
        // The work that may still fail is done for every edit here, ahead of the first commit.
        for (TableEdit& edit : edits)
            edit.Finish();
        // Once all are finished, all commit: nothing may stop the run between two of them.
        run.CheckMayCommit();
        for (AutoEditSession& edit : edits)
            edit.Commit();
        // If all tables had the field already, there is nothing to report beyond the messages
        // given above.
        if (!edits.empty())
            run.Inform(msg::GlobalIdsAdded());
    }
};

template struct ClassRecordOf<GPAdd_Global_IDs>;

}  // namespace kessaline
