#include "host/data/catalog.h"
#include "host/data/versioning/messages.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {
namespace {

/// Refuses before the run what cannot be registered as versioned (133), and a table that is registered already when
/// `registering` (130), or is not when unregistering (131). A feature dataset is judged by its members in the run, and
/// a member is registered and unregistered only with it (1332, 1333).
void CheckVersionedInput(Validation& validation, int index, bool registering) {
    const DataElement* element = validation.Has(index) ? validation.Element(index) : nullptr;
    if (!element)
        return;
    const String& text = validation.Text(index);
    const bool dataset = element->Is(DatasetKind::FeatureDataset);
    if (element->format != DataFormat::Database)
        validation.SetBadParameter(index, msg::CannotBeRegistered(text));
    else if (!dataset && element->versioned == registering)
        validation.SetBadParameter(index, registering ? msg::AlreadyVersioned(text) : msg::ObjectNotVersioned(text));
    if (!dataset && IsFeatureDatasetMember(validation, index))
        validation.SetBadParameter(
            index, registering ? msg::RegisterFeatureDataset(text) : msg::UnregisterFeatureDataset(text));
}

}  // namespace

class GPRegisterAsVersioned final : public ToolComponent<GPRegisterAsVersioned> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRegisterAsVersioned",
        .classId = "8A400DDE-CF09-4324-A6FD-746928F452EE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Register As Versioned",
        .summary = "Registers a table of a geodatabase, or the members of a feature dataset, as versioned, so that it "
                   "is edited in versions.",
    };

private:
    enum Index { Input, EditsToBase, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2810, "Input Dataset"}, c_tableOrFeatureDataset);
        list.Switch("edit_to_base", {5049, "Register the selected objects with the option to move edits to base"},
                    "EDITS_TO_BASE", "NO_EDITS_TO_BASE", false);
        list.Derived("out_dataset", {2811, "Output Dataset"}, c_tableOrFeatureDataset).SameAs(Input);
    }

    void Validate(Validation& validation) override { CheckVersionedInput(validation, Input, true); }

    void Execute(Execution& run) override {
        const VersionedInput input = VersionedInputOf(run, Input);
        for (const String& table : input.tables) {
            if (input.versions->IsVersioned(table))
                throw Error(msg::AlreadyVersioned(table), E_FAIL);
        }
        run.CheckMayCommit();
        for (const String& table : input.tables)
            input.versions->RegisterAsVersioned(table, run.Boolean(EditsToBase));
    }
};

class GPUnregisterAsVersioned final : public ToolComponent<GPUnregisterAsVersioned> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUnregisterAsVersioned",
        .classId = "23199319-7643-4E8C-A5D5-9F754EB24505"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Unregister As Versioned",
        .summary = "Ends the versioning of a table, or of the members of a feature dataset. The table keeps what "
                   "DEFAULT sees; the edits of other versions are dropped.",
    };

private:
    enum Index { Input, KeepEdit, CompressDefault, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2993, "Input Dataset"}, c_tableOrFeatureDataset);
        list.Switch("keep_edit", {3215, "Do not run if there are edits in the delta tables"}, "KEEP_EDIT",
                    "NO_KEEP_EDIT", true);
        list.Switch("compress_default", {5050, "Compress all edits in the Default version into the base table"},
                    "COMPRESS_DEFAULT", "NO_COMPRESS_DEFAULT", false);
        list.Derived("out_dataset", {2994, "Output Dataset"}, c_tableOrFeatureDataset).SameAs(Input);
    }

    void Validate(Validation& validation) override { CheckVersionedInput(validation, Input, false); }

    void Execute(Execution& run) override {
        const VersionedInput input = VersionedInputOf(run, Input);
        for (const String& table : input.tables) {
            if (!input.versions->IsVersioned(table))
                throw Error(msg::ObjectNotVersioned(table), E_FAIL);
        }
        // An unset switch keeps its default, so the edits are kept unless NO_KEEP_EDIT is given.
        const bool keepEdits = run.Has(KeepEdit) ? run.Boolean(KeepEdit) : true;
        run.CheckMayCommit();
        for (const String& table : input.tables)
            input.versions->UnregisterAsVersioned(table, keepEdits);
    }
};

template struct ClassRecordOf<GPRegisterAsVersioned>;
template struct ClassRecordOf<GPUnregisterAsVersioned>;

}  // namespace kessaline
