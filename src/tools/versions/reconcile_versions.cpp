#include "host/data/versioning/messages.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {
namespace {

/// The versions below the target, nearest first, by name in code-unit order at each level.
std::vector<VersionInfo> Descendants(std::vector<VersionInfo> all, int target) {
    std::ranges::sort(all, {}, &VersionInfo::QualifiedName);
    std::vector<VersionInfo> found;
    std::set<int> reached{target};
    for (size_t level = 0; level < all.size(); ++level) {
        bool grew = false;
        for (const VersionInfo& version : all) {
            if (version.parentId && reached.contains(*version.parentId) && !reached.contains(version.id)) {
                found.push_back(version);
                reached.insert(version.id);
                grew = true;
            }
        }
        if (!grew)
            break;
    }
    return found;
}

}  // namespace

class GPReconcileVersions final : public ToolComponent<GPReconcileVersions> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPReconcileVersions",
        .classId = "A0E1D552-4BBB-415B-AA76-C873D4A23689"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Reconcile Versions",
        .summary = "Reconciles many versions with a target, every one under it unless some are named, and can post "
                   "and delete each. A version that fails is logged and warned of, and the run goes on; a run that "
                   "leaves any unfinished fails, and the others keep what was done.",
    };

private:
    enum Index {
        Connection,
        Mode,
        Target,
        EditVersions,
        Locks,
        Abort,
        Definition,
        Resolution,
        WithPost,
        WithDelete,
        Log,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "input_database", {218, "Input Database Connection"});
        list.Input("reconcile_mode", {224, "Reconcile Mode"}, DataType::Text)
            .Default("ALL_VERSIONS")
            .Within(Domain::Lenient(StringArray{"ALL_VERSIONS", "BLOCKING_VERSIONS"},
                                    "a mode that reconciles none of the versions"));
        list.Input("target_version", {219, "Target Version"}, DataType::Text).Optional().DependsOn(Connection);
        list.Input("edit_versions", {220, "Edit Versions"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(Connection);
        list.Switch("acquire_locks", {223, "Acquire Locks"}, "LOCK_ACQUIRED", "NO_LOCK_ACQUIRED", true);
        list.Switch("abort_if_conflicts", {5500, "Abort if Conflicts Detected"}, "ABORT_CONFLICTS", "NO_ABORT", false);
        list.Input("conflict_definition", {221, "Conflict Definition"}, DataType::Text)
            .Optional("BY_OBJECT")
            .Within(Domain::Lenient(StringArray{"BY_OBJECT", "BY_ATTRIBUTE"}, "BY_OBJECT"));
        list.Input("conflict_resolution", {222, "Conflict Resolution"}, DataType::Text)
            .Optional("FAVOR_TARGET_VERSION")
            .Within(Domain::Lenient(StringArray{"FAVOR_TARGET_VERSION", "FAVOR_EDIT_VERSION"}, "FAVOR_TARGET_VERSION"));
        list.Switch("with_post", {5502, "Post Versions After Reconcile"}, "POST", "NO_POST", false);
        list.Switch("with_delete", {5503, "Delete Versions After Post"}, "DELETE_VERSION", "KEEP_VERSION", false);
        list.Output("out_log", {5505, "Reconcile Versions Log"}, DataType::File).Optional();
        list.Derived("out_workspace", {5504, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            OfferVersions(validation, Connection, Target);
    }

    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        run.CheckTrackCancel();
        const String targetName = run.Has(Target) ? run.Text(Target) : "brv.DEFAULT";
        const std::optional<VersionInfo> target = database->FindVersion(targetName);
        if (!target)
            throw Error(Message{msg::NotGeodatabaseOfKind.id, msg::VersionNotFound(targetName).text}, E_FAIL);
        // Another mode reconciles none: the edit versions are read in ALL_VERSIONS only.
        const bool blockingOnly = EqualsNoCase(run.Text(Mode), "BLOCKING_VERSIONS");
        // A list left out chooses every version under the target, as the list offered chooses all of them.
        const bool everyVersion = EqualsNoCase(run.Text(Mode), "ALL_VERSIONS") && !run.Has(EditVersions);
        std::set<int> chosen;
        for (const String& name :
             EqualsNoCase(run.Text(Mode), "ALL_VERSIONS") ? run.Texts(EditVersions) : StringArray{}) {
            if (const std::optional<VersionInfo> version = database->FindVersion(name))
                chosen.insert(version->id);
        }
        std::vector<VersionInfo> versions;
        for (const VersionInfo& version : Descendants(database->ListVersions(), target->id)) {
            const bool wanted = blockingOnly ? !database->Sees(version.QualifiedName(), target->stateId)
                                             : everyVersion || chosen.contains(version.id);
            if (wanted)
                versions.push_back(version);
        }
        const ReconcileOptions options{.byAttribute = EqualsNoCase(run.Text(Definition), "BY_ATTRIBUTE"),
                                       .favourEditVersion = EqualsNoCase(run.Text(Resolution), "FAVOR_EDIT_VERSION"),
                                       .abortIfConflicts = run.Boolean(Abort),
                                       .post = run.Boolean(WithPost)};
        const bool withDelete = options.post && run.Boolean(WithDelete);

        // Each line goes to the messages at once and to the log at the end; those of a version that failed, and
        // the one that says that none was reconciled, are warnings.
        StringArray log;
        const auto note = [&](String line) {
            run.Inform(line);
            log.push_back(std::move(line));
        };
        const auto warn = [&](String line) {
            run.Warn(line);
            log.push_back(std::move(line));
        };
        note("Starting reconcile.");
        // Only a version that was reconciled, and posted and deleted where asked, counts as finished.
        int done = 0;
        StringArray unfinished;
        for (const VersionInfo& version : versions) {
            run.CheckTrackCancel();
            const String name = version.QualifiedName();
            bool finished = true;
            note(Format("Reconciling version {} with {}.", name, target->QualifiedName()));
            bool aborted = false;
            const Message failure =
                Attempt([&] { aborted = database->Reconcile(name, target->QualifiedName(), options).aborted; });
            if (aborted) {
                finished = false;
                warn(Format("Conflicts found reconciling version {}.", name));
                run.Warn(msg::ReconcileFailed(name).With("Conflicts were found."));
            } else if (failure.id != 0 || !failure.text.empty()) {
                finished = false;
                const bool posting = failure.id == msg::NotReconciled.id;
                warn(Format(posting ? "Error posting version {}." : "Error reconciling version {}.", name));
                run.Warn(posting ? failure : msg::ReconcileFailed(name).With(failure.text));
            } else {
                if (options.post)
                    note(Format("Posting version {} to {}.", name, target->QualifiedName()));
                if (withDelete) {
                    note(Format("Deleting version {}.", name));
                    if (const Message refused = Attempt([&] { database->DeleteVersion(name); });
                        !refused.text.empty()) {
                        finished = false;
                        warn(Format("Error deleting version {}.", name));
                    }
                }
            }
            done += finished ? 1 : 0;
            if (!finished)
                unfinished.push_back(name);
            note(Format("{} of {} versions finished.", done, versions.size()));
        }
        if (done > 0)
            note("Finished reconcile.");
        else if (versions.empty())
            warn(Format("The reconcile process was not performed. The specified target version ({}) has no edit "
                        "versions to reconcile with.",
                        target->QualifiedName()));
        if (run.Has(Log)) {
            run.CheckMayCommit();
            OnFailure(msg::CannotCreateOutput(run.Path(Log)),
                      [&] { ReplaceFile(run.Path(Log), Join(log, "\n") + '\n'); });
        }
        // The versions that finished keep what was done to them; a run that left any unfinished has failed.
        if (!unfinished.empty())
            throw Error(msg::VersionsNotFinished(unfinished, versions.size()), E_FAIL);
    }

    static Message Attempt(const std::function<void()>& work) {
        try {
            work();
        } catch (const Error& error) {
            return error.GetMessage();
        }
        return {};
    }
};

template struct ClassRecordOf<GPReconcileVersions>;

}  // namespace kessaline
