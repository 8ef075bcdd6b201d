#include "server/tool_component.h"
#include "tools/domains/attachment_tools.h"
#include "tools/domains/messages.h"

namespace kessaline {

class GPRemoveAttachments final : public ToolComponent<GPRemoveAttachments>, GPAttachmentFunctionBase {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveAttachments",
        .classId = "955B8DE8-3A13-475E-8821-BC2E7B1218DD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Attachments",
        .summary = "Removes attachments from the rows of a table that a match table names by a key: all of them, or "
                   "those whose names the match table lists, without regard to case.",
    };

private:
    enum Index { InDataset, InJoinField, InMatchTable, InMatchJoinField, InMatchNameField, OutDataset };

    void ParameterInfo(ParameterListBuilder& list) const override {
        JoinParameters(list);
        list.Input("in_match_name_field", {248, "Match Name Field"}, DataType::Field)
            .Optional()
            .DependsOn(InMatchTable)
            .Within(JoinFieldTypes());
        list.Derived("out_dataset", {2951, "Output Dataset"}, DataType::TableView).SameAs(InDataset);
    }

    /// A match table that is the input itself fills in the join fields, which clears their findings.
    void Validate(Validation& validation) override {
        validation.InternalValidate();
        if (validation.UpdateValues())
            UpdateJoinFieldParameters(validation);
    }

    /// The names listed for one row; an empty name stands for all of its attachments.
    struct AttachmentNameSet {
        std::set<String, LessNoCase> names;
        bool all = false;
    };

    void Execute(Execution& run) override {
        const AttachmentInput input = OpenDatasetParameter(run, InDataset, true);
        const AttachmentInput match = OpenDatasetParameter(run, InMatchTable, false);
        const bool named = run.Has(InMatchNameField);
        std::map<ObjectId, AttachmentNameSet> listed;
        ForEachMatch(run, input.source, run.Text(InJoinField), match.source, run.Text(InMatchJoinField),
                     named ? run.Text(InMatchNameField) : String(), [&](const MatchRow& row) {
                         AttachmentNameSet& set = listed[row.input];
                         const String name = named ? row.value.ToText() : String();
                         if (set.all)
                             return;
                         if (name.empty())
                             set = {.all = true};
                         else
                             set.names.insert(name);
                     });
        if (listed.empty())
            return;
        std::set<ObjectId> rows;
        for (const auto& [oid, set] : listed)
            rows.insert(oid);
        // A refused deletion changes nothing, and the run goes on; any other failure fails it, and nothing is kept.
        // A refusal holds for every row of the table, or concerns one that is not there, so a row loses all its
        // attachments or none.
        TableEdit files = run.Edit(TableSource(input.attachments->Files()));
        std::set<ObjectId> refused;
        for (const Attachments::Info& attachment : input.attachments->List(rows)) {
            AttachmentNameSet& set = listed.at(attachment.row);
            if (set.all) {
                if (!refused.contains(attachment.row) && !files.TryDelete(attachment.id)) {
                    refused.insert(attachment.row);
                    run.Warn(msg::CannotRemoveAttachments(attachment.row));
                }
            } else if (set.names.erase(attachment.name) && !files.TryDelete(attachment.id)) {
                run.Warn(msg::CannotRemoveAttachment(attachment.name, attachment.row));
            }
        }
        for (const auto& [oid, set] : listed) {
            for (const String& name : set.names)
                run.Warn(msg::NoSuchAttachment(name, oid));
        }
        files.Commit();
    }
};

template struct ClassRecordOf<GPRemoveAttachments>;

}  // namespace kessaline
