/*
 * Switches the keeping of attachments on or off for a whole table, through one template that both
 * tools instantiate with a bool. Validation is left to the framework's own checks. A run opens the
 * input, refuses one that is narrowed to part of its rows or that cannot hold attachments, and
 * ends with a warning when the wanted state already holds. Only after those checks and
 * CheckMayCommit does it change the table.
 */
#include "host/data/messages.h"
#include "server/tool_component.h"
#include "tools/domains/attachment_tools.h"
#include "tools/domains/messages.h"

namespace kessaline {

/// Enable and Disable Attachments, which differ only in the state that they bring about.
template <class Tool, bool t_enables>
class AttachmentSwitch : public ToolComponent<Tool>, protected GPAttachmentFunctionBase {
protected:
    // The values follow the order in which ParameterInfo lists the parameters, since Execute and
    // SameAs address them by index.
    enum Index { InDataset, OutDataset };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5459, "Input Dataset"}, DataType::TableView);
        list.Derived("out_dataset", {2951, "Output Dataset"}, DataType::TableView).SameAs(InDataset);
    }

    void Validate(Validation& validation) override { validation.InternalValidate(); }

    void Execute(Execution& run) override {
        const AttachmentInput input = OpenDatasetParameter(run, InDataset, false);
        Table& table = *input.source.table;
        if (IsNarrowed(input.source))
            throw Error(msg::CannotOpenGiven(input.source.text)
                            .With("Attachments are switched on and off for a whole table: give the table itself, not "
                                  "a layer or view that shows some of its rows."),
                        E_FAIL);
        // A table that has attachments passes even when CanHold denies it, so that Disable can
        // still clear it and Enable can answer with its warning.
        if (!Attachments::CanHold(table) && !Attachments::Of(table))
            throw Error(msg::CannotHoldAttachments(input.source.text), E_NOINTERFACE);
        // One comparison serves both tools: enabling a table that has attachments compares true
        // with true, disabling one that has none compares false with false, and both end here with
        // nothing changed.
        if (Attachments::Of(table).has_value() == t_enables) {
            run.Warn(t_enables ? msg::AttachmentsAlreadyEnabled(input.source.text)
                               : msg::AttachmentsNotEnabled(input.source.text));
            return;
        }
        run.CheckMayCommit();
        if (t_enables) {
            const String files = Attachments::Enable(table);
            // Enable returns the name that the attachment table really got; when it is not the
            // usual one, the user is told both.
            if (const String usual = Attachments::TableName(table.Name()); files != usual)
                run.Warn(msg::NameTakenAs(usual, table.GetWorkspace()->Path(), files));
        } else
            Attachments::Disable(table);
    }
};

class GPEnableAttachments final : public AttachmentSwitch<GPEnableAttachments, true> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEnableAttachments",
        .classId = "C8F28968-5D4C-475F-A317-057CF364145A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Enable Attachments",
        .summary = "Lets the rows of a table or feature class of a geodatabase keep files as attachments, in a table "
                   "named after it with \"__ATTACH\", whose rows go with the rows that they belong to.",
    };
};

class GPDisableAttachments final : public AttachmentSwitch<GPDisableAttachments, false> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDisableAttachments",
        .classId = "7897F575-081C-4826-80B2-D02CBB0BAE73"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Disable Attachments",
        .summary = "Deletes the attachments of a table or feature class of a geodatabase, with the table that holds "
                   "them, so that its rows keep no more files.",
    };
};

template struct ClassRecordOf<GPEnableAttachments>;
template struct ClassRecordOf<GPDisableAttachments>;

}  // namespace kessaline
