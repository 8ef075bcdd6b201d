/*
 * Deletes the records that repeat an earlier one and keeps the first of each group.
 * DupFeatureFinder reads the parameters and does the comparing; this class turns its entries into
 * a set of ids and deletes them in one edit. The edit is opened before the search and committed
 * after the deletion.
 */
#include "host/data/joined_table.h"
#include "server/tool_component.h"
#include "tools/datasets/identical_records.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPDeleteDupFeatures final : public ToolComponent<GPDeleteDupFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteDupFeatures",
        .classId = "09F0F606-9FC9-4E80-B3E2-EA6C8DF85EF9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Identical",
        .summary = "Deletes each record that is identical to an earlier one in some fields, of which the shape may be "
                   "one.",
    };

private:
    // The finder takes parameter 0 as its input and the tolerances at one and two places after the
    // fields, so these positions must not be shifted apart.
    enum Index { InDataset, ComparedFields, XYTolerance, ZTolerance, OutDataset };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5104, "Input Dataset"}, DataType::TableView);
        AddComparisonParameters(list);
        list.Derived("out_dataset", {5108, "Output Dataset"}, DataType::TableView).SameAs(InDataset);
    }

    void Validate(Validation& validation) override { EnableTolerances(validation, ComparedFields); }

    void Execute(Execution& run) override {
        DupFeatureFinder finder(run, ComparedFields);
        // The lock comes first, so that the ids that are found still name the same rows when those are deleted.
        TableEdit edit = run.Edit(BaseTable(finder.Source().table));
        std::vector<ObjectId> ids;
        // If 3, 7 and 9 are alike and read in that order, 3 heads the group and stays, and only 7
        // and 9 are collected.
        for (const DupFeatureFinder::Entry& entry : finder.FindDuplicates(true)) {
            if (entry.IsDuplicate())
                ids.push_back(entry.record);
        }
        const IdSet duplicates(std::move(ids));
        // Leaves without a commit, as nothing was deleted.
        if (duplicates.empty())
            return run.Inform(msg::NoIdenticalDeleted());

        run.Progress("Deleting records").Show("Deleting records");
        edit.DeleteEach(duplicates);
        edit.Commit();
        run.Inform(msg::IdenticalDeleted(duplicates.size(), finder.GroupCount()));
    }
};

template struct ClassRecordOf<GPDeleteDupFeatures>;

}  // namespace kessaline
