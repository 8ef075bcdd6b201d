/*
 * Writes a table that pairs record ids with the number of the group they belong to.
 * DupFeatureFinder reads the input, compares the records and returns them group by group; Execute
 * numbers the groups as the entries pass. The finder's counts are read only after the search,
 * which fills them.
 */
#include "server/tool_component.h"
#include "tools/datasets/identical_records.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPFindDupFeatures final : public ToolComponent<GPFindDupFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFindDupFeatures",
        .classId = "E93104D1-CA2B-48DB-B983-54F8BFD4156D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Find Identical",
        .summary = "Lists the records of a dataset in a table, and gives the same number to those that are identical "
                   "in some fields, of which the shape may be one.",
    };

private:
    // The tolerances must directly follow ComparedFields, because the shared code finds them by
    // their distance from it.
    enum Index { InDataset, OutDataset, ComparedFields, XYTolerance, ZTolerance, OutputRecordOption };

    static inline const Field c_inFid{.name = "IN_FID", .type = FieldType::Integer};
    static inline const Field c_featSeq{.name = "FEAT_SEQ", .type = FieldType::Integer};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5104, "Input Dataset"}, DataType::TableView);
        list.Output("out_dataset", {5108, "Output Dataset"}, DataType::Table);
        AddComparisonParameters(list);
        list.Switch("output_record_option", {5767, "Output only duplicated records"}, "ONLY_DUPLICATES", "ALL", false);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutDataset, InDataset);
        EnableTolerances(validation, ComparedFields);
        // The described output carries the same two extra fields as the table that Execute
        // creates.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutDataset, {}, {.extraFields = {c_inFid, c_featSeq}});
    }

    void Execute(Execution& run) override {
        DupFeatureFinder finder(run, ComparedFields);
        OutputSpec spec{.extraFields = {c_inFid, c_featSeq}};
        // The index on IN_FID is left out for paths that start with "in_memory", in whatever case.
        if (!StartsWithNoCase(run.Path(OutDataset), "in_memory"))
            spec.indexes = {{.name = c_inFid.name, .fields = {c_inFid.name}}};
        TableOutput output = run.CreateTable(OutDataset, spec);

        int64_t sequence = 1;
        for (const DupFeatureFinder::Entry& entry : finder.FindDuplicates(run.Boolean(OutputRecordOption))) {
            output.Set(c_inFid, entry.record);
            // A group's duplicates come before its head, and only the head moves the number on. If
            // 3, 7 and 9 are alike and 4 stands alone, the entries 7, 9 and 3 all get 1, and 4
            // gets 2. Another order of entries would split the groups.
            output.Set(c_featSeq, entry.IsDuplicate() ? sequence : sequence++);
            output.Insert();
        }
        output.Commit();
        const int64_t groups = finder.GroupCount();
        // MemberCount leaves out the heads, so the groups are added: 2 members and 1 head make 3
        // records. Records without a twin count in neither number.
        run.Inform(groups > 0 ? msg::IdenticalFound(finder.MemberCount() + groups, groups) : msg::NoIdenticalFound());
    }
};

template struct ClassRecordOf<GPFindDupFeatures>;

}  // namespace kessaline
