#include "host/data/versioning/messages.h"
#include "server/tool_component.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPReconcileVersion final : public ToolComponent<GPReconcileVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPReconcileVersion",
        .classId = "3A3E11B0-251B-410B-B545-A4FA88AF5CDA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Reconcile Version",
        .summary = "Merges into a version what an ancestor of it has gained since they last met, and can post the "
                   "result to it. Conflicts take the side that is favoured.",
    };

private:
    enum Index { Connection, Version, Target, Definition, Resolution, Locks, Abort, Post, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "in_workspace", {2801, "Input Workspace"});
        list.Input("version_name", {2802, "Version Name"}, DataType::Text);
        list.Input("target_name", {3210, "Target Version"}, DataType::Text);
        list.Input("conflict_definition", {5046, "Conflict Definition"}, DataType::Text)
            .Optional("BY_OBJECT")
            .Within(Domain::Lenient(StringArray{"BY_OBJECT", "BY_ATTRIBUTE"}, "BY_OBJECT"));
        list.Input("conflict_resolution", {5047, "Conflict Resolution"}, DataType::Text)
            .Optional("FAVOR_TARGET_VERSION")
            .Within(Domain::Lenient(StringArray{"FAVOR_TARGET_VERSION", "FAVOR_EDIT_VERSION"}, "FAVOR_TARGET_VERSION"));
        list.Switch("aquired_locks", {5052, "Acquire locks during reconcile"}, "LOCK_ACQUIRED", "NO_LOCK_ACQUIRED",
                    true);
        list.Switch("abort_if_conflicts", {5051, "Abort if conflicts"}, "ABORT_CONFLICTS", "NO_ABORT", false);
        list.Switch("post", {5119, "Post version after reconcile"}, "POST", "NO_POST", false);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues())
            return;
        OfferVersions(validation, Connection, Version, {.withDefault = false});
        // A version is reconciled with one of its ancestors.
        OfferVersions(validation, Connection, Target, {.ancestorsOf = validation.Text(Version)});
    }

    /// Reconciling and posting are one transaction: a post that fails keeps nothing of the reconcile.
    void Execute(Execution& run) override {
        const VersionedDatabase database(run, Connection);
        const ReconcileOptions options{.byAttribute = EqualsNoCase(run.Text(Definition), "BY_ATTRIBUTE"),
                                       .favourEditVersion = EqualsNoCase(run.Text(Resolution), "FAVOR_EDIT_VERSION"),
                                       .abortIfConflicts = run.Has(Abort) && run.Boolean(Abort),
                                       .post = run.Has(Post) && run.Boolean(Post)};
        run.CheckMayCommit();
        const ReconcileOutcome outcome = database->Reconcile(run.Text(Version), run.Text(Target), options);
        if (outcome.aborted)
            throw Error(msg::ReconcileFailed(run.Text(Version))
                            .With(Format("{} found.", Counted(outcome.conflicts, "conflict was", "conflicts were"))),
                        E_FAIL);
        if (outcome.conflicts > 0)
            run.Warn(Format("{} found and resolved in favour of the {} version; brv.conflicts lists {}.",
                            Counted(outcome.conflicts, "conflict was", "conflicts were"),
                            options.favourEditVersion ? "edit" : "target", outcome.conflicts == 1 ? "it" : "them"));
    }
};

template struct ClassRecordOf<GPReconcileVersion>;

}  // namespace kessaline
