/*
 * Brings the geodatabase of a database to the current release, or just tests whether that can be
 * done. Validation and execution both ask Refusal, so a workspace is turned away for the same
 * reasons in either. One call to DatabaseAdministration::Upgrade serves both actions, and its flag
 * tells a real upgrade from a mere check. The release is read again afterwards for the closing
 * message.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

/// GDAL and our own .gpkg writer make one release of their formats, the current one, so only a geodatabase of a
/// database can be behind.
class GPUpgradeGDB final : public ToolComponent<GPUpgradeGDB> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUpgradeGDB",
        .classId = "5B188A0A-22A2-455B-9D7D-17AFBE7E5DBB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Upgrade Geodatabase",
        .summary = "Checks that a geodatabase of a database can be brought to the current release, as brv or a "
                   "superuser, with nobody else connected and PostGIS 3, and then upgrades it in one transaction.",
    };

private:
    // These are positions in the list that ParameterInfo builds, so the two have to keep the same
    // order.
    enum Index { Input, Check, Upgrade, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_workspace", {5392, "Input Geodatabase"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Switch("input_prerequisite_check", {5393, "Perform Pre-Requisite Check"}, "PREREQUISITE_CHECK",
                    "NO_PREREQUISITE_CHECK", true);
        list.Switch("input_upgradegdb_check", {5394, "Upgrade Geodatabase"}, "UPGRADE", "NO_UPGRADE", true);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Input);
    }

    void Validate(Validation& validation) override {
        // Refusal opens the workspace, so it is asked only about an input that has a value and no
        // error yet.
        if (validation.InternalValidate() && validation.Has(Input) && !validation.HasError(Input)) {
            if (const std::optional<Message> refusal = Refusal(validation.Path(Input)))
                validation.SetBadParameter(Input, *refusal);
        }
        // With both switches off there is nothing to do. The error goes on both parameters,
        // because turning on either one resolves it.
        if (!validation.Boolean(Check) && !validation.Boolean(Upgrade)) {
            validation.SetBadParameter(Check, msg::NoUpgradeAction());
            validation.SetBadParameter(Upgrade, msg::NoUpgradeAction());
        }
    }

    void Execute(Execution& run) override {
        const bool upgrade = run.Boolean(Upgrade);
        if (!run.Boolean(Check) && !upgrade)
            return;
        run.CheckTrackCancel();
        // What is kept open for reuse would count as other users of the database, and could miss the upgrade.
        const WorkspaceReuseGuard fresh;
        // The state is tested again here, after the guard is in place, since it may have changed
        // since validation.
        if (const std::optional<Message> refusal = Refusal(run.Path(Input)))
            throw Error(*refusal, E_FAIL);
        const WorkspacePtr workspace = OpenWorkspace(run.Path(Input));
        // Needs no test for null: Refusal has already given a reason for a workspace that does not
        // offer this.
        auto* const database = workspace->Offers<DatabaseAdministration>();
        // Asked before Upgrade, which does its work in a transaction of its own; a mere check has
        // nothing to commit.
        if (upgrade)
            run.CheckMayCommit();
        const StringArray unshared = database->Upgrade(upgrade);
        if (!upgrade)
            return run.Inform("The geodatabase passes the pre-requisite check.");
        const GeodatabaseRelease release = database->Release();
        run.Inform(Format("The geodatabase is at release {}.{}.{} now.", release.major, release.minor, release.bugfix));
        if (!unshared.empty())
            run.Warn(Format("Tables registered as versioned by an older release still lack the function that shares "
                            "their privileges with the tables of their versions, or its present form, which only a "
                            "superuser or their owner can make: {}. Run Upgrade Geodatabase as a superuser, or have "
                            "the owner change the "
                            "table's privileges (Change Privileges).",
                            Join(unshared, ", ")));
    }

    /// Why the workspace cannot be upgraded; none for a geodatabase of a database behind the current release.
    static std::optional<Message> Refusal(const String& path) {
        // The path alone tells this format, so it is settled before a workspace is opened.
        if (GPCatalogPath(path).Format() == DataFormat::Mdb)
            return msg::ReadOnlyDataset(path);
        const WorkspacePtr workspace = OpenWorkspace(path);
        auto* const database = workspace->Offers<DatabaseAdministration>();
        if (!database)
            return msg::AlreadyCurrent(path);
        // Has to come before Release: a plain database can offer administration and yet hold no
        // geodatabase whose release could be read.
        if (!database->IsGeodatabase())
            return msg::NoReleaseToRead(path);
        if (database->Release().current)
            return msg::AlreadyCurrent(path);
        return std::nullopt;
    }
};

template struct ClassRecordOf<GPUpgradeGDB>;

}  // namespace kessaline
