/*
 * Turns the keeping of history on or off for a table, or for the tables of a feature dataset. Both
 * tools validate the input through CheckArchivedInput and resolve it in Execute through
 * ArchivedInputOf, which yields the tables and the versioning object that acts on them. Each run
 * goes over the tables twice, first to test their state and then to change it, with the commit
 * check in between.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {
namespace {

// Exchanges one message, that of a geodatabase of the wrong kind, for one that speaks of
// archiving. Other errors go on unchanged, because the bare throw passes on the same exception.
VersionedInput ArchivedInputOf(const ParameterValues& values, int index) {
    try {
        return VersionedInputOf(values, index);
    } catch (const Error& error) {
        if (error.GetMessage().id == msg::NotGeodatabaseOfKind.id)
            throw Error(msg::CannotArchive(values.Path(index)), E_FAIL);
        throw;
    }
}

/// Only what a PostgreSQL geodatabase holds can keep a history (1542), and a feature class of a feature dataset keeps
/// it with the feature dataset (`inFeatureDataset`), which is said first. Disable Archiving says both when both hold.
void CheckArchivedInput(Validation& validation, int index, const Message& inFeatureDataset, bool sayBoth) {
    // An input that is absent or cannot be resolved gives null here and is passed over without a
    // message.
    const DataElement* element = validation.Has(index) ? validation.Element(index) : nullptr;
    if (!element)
        return;
    const bool versionable = element->format == DataFormat::Database;
    // A feature dataset given as the input itself is no member, so it is never sent back to its
    // own feature dataset.
    const bool member = !element->Is(DatasetKind::FeatureDataset) && IsFeatureDatasetMember(validation, index);
    const Message cannot = msg::CannotBeVersioned(validation.Text(index));
    // For a member of a feature dataset outside a database, Enable Archiving gives the feature
    // dataset message alone, and Disable Archiving adds the second text to it.
    if (member)
        validation.SetBadParameter(index,
                                   sayBoth && !versionable ? inFeatureDataset.With(cannot.text) : inFeatureDataset);
    else if (!versionable)
        validation.SetBadParameter(index, cannot);
}

}  // namespace

class GPEnableArchiving final : public ToolComponent<GPEnableArchiving> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEnableArchiving",
        .classId = "04C0781A-31DB-4AA0-8E8B-AE8BEFA099D2"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Enable Archiving",
        .summary = "Keeps the history of a table of a geodatabase in <table>_h: each row as DEFAULT held it, from "
                   "gdb_from_date to gdb_to_date (UTC).",
    };

private:
    enum Index { Input, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5894, "Input Dataset"}, c_tableOrFeatureDataset);
        list.Derived("out_dataset", {5895, "Output Dataset"}, c_tableOrFeatureDataset).SameAs(Input);
    }

    void Validate(Validation& validation) override {
        CheckArchivedInput(validation, Input, msg::EnableOnFeatureDataset(validation.Text(Input)), false);
    }

    void Execute(Execution& run) override {
        const VersionedInput input = ArchivedInputOf(run, Input);
        // A history that is being kept is never replaced, whatever may be overwritten.
        for (const String& table : input.tables) {
            // Tests the whole list before the first change. If the second of three tables is
            // already archived, the run stops with the first one still untouched.
            if (input.versions->IsArchiving(table))
                throw Error(msg::AlreadyArchiving(table), E_FAIL);
        }
        run.CheckMayCommit();
        for (const String& table : input.tables)
            input.versions->EnableArchiving(table);
    }
};

class GPDisableArchiving final : public ToolComponent<GPDisableArchiving> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDisableArchiving",
        .classId = "D11E0F7E-98D8-42F2-94CF-1E6FC6B02652"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Disable Archiving",
        .summary = "Stops keeping the history of a table; the history table stays unless DELETE is chosen, and ends "
                   "now: a moment before archiving is enabled again reads no rows.",
    };

private:
    enum Index { Input, Preserve, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5894, "Input Dataset"}, c_tableOrFeatureDataset);
        // The order of the keywords matters: PRESERVE stands for true and DELETE for false, and
        // true is the default.
        list.Switch("preserve_history", {5896, "Preserve History Table"}, "PRESERVE", "DELETE", true);
        list.Derived("out_dataset", {5895, "Output Dataset"}, c_tableOrFeatureDataset).SameAs(Input);
    }

    void Validate(Validation& validation) override {
        CheckArchivedInput(validation, Input, msg::DisableOnFeatureDataset(validation.Text(Input)), true);
    }

    void Execute(Execution& run) override {
        const VersionedInput input = ArchivedInputOf(run, Input);
        for (const String& table : input.tables) {
            // As when enabling, one table without archiving stops the run before another has lost
            // its history.
            if (!input.versions->IsArchiving(table))
                throw Error(msg::NotArchiving(table), E_FAIL);
        }
        // A missing value counts as PRESERVE, so a history table is dropped only on an explicit
        // DELETE.
        const bool preserve = run.Has(Preserve) ? run.Boolean(Preserve) : true;
        run.CheckMayCommit();
        for (const String& table : input.tables)
            input.versions->DisableArchiving(table, preserve);
    }
};

template struct ClassRecordOf<GPEnableArchiving>;
template struct ClassRecordOf<GPDisableArchiving>;

}  // namespace kessaline
