/*
 * Holds the tools that carry edits between the geodatabases of a replica, and one that draws
 * replica areas. They share a pattern: ReplicaWorkspace opens the geodatabases, the cancel and
 * commit checks follow, and the work itself runs inside Replicating. Check-ins come either
 * straight from a child geodatabase or by way of a delta file, which the export tool writes.
 * Synchronizing can go both ways, so most of its code settles the direction and whose values win a
 * conflict.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/replica_parameters.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

// Checks in directly, with both geodatabases open. The edits go from the child, which is the first
// parameter, to the parent, which is the second.
class GPCheckIn final : public ToolComponent<GPCheckIn> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCheckIn",
        .classId = "7CF8103A-E40A-48A9-B644-E5690940DA1F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Check In",
        .summary = "Brings the edits of a check-out back into the version that it made, and ends the check-out.",
    };

private:
    enum Index { CheckOut, Destination, Reconcile, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_workspace", {2223, "Check-in from Workspace"});
        ConnectionParameter(list, "dest_workspace", {2224, "Check-in to Workspace"});
        list.Switch("reconcile", {2225, "Reconcile with the Parent Versioin"}, "RECONCILE", "NON_RECONCILE", false);
        list.Derived("output_workspace", {2670, "Output Workspace"}, DataType::Workspace).SameAs(Destination);
    }

    void Execute(Execution& run) override {
        const WorkspacePtr child = ReplicaWorkspace(run, CheckOut), parent = ReplicaWorkspace(run, Destination);
        run.CheckTrackCancel();
        // Tests that the two geodatabases belong to one check-out before the commit check, so a
        // wrong pair is named in the error and nothing is written.
        if (!HasCheckOut(*child, *parent))
            throw Error(msg::NoCheckOut(child->Path(), parent->Path()), E_FAIL);
        run.CheckMayCommit();
        // Lives outside the lambda because the work is handed to Replicating as a callback, and
        // the count is needed after it for the warning.
        int64_t conflicts = 0;
        // The child is given as a workspace and the delta path is left empty; the delta tool makes
        // the same call the other way round, with a null child and a path.
        Replicating([&] { conflicts = CheckIn(*parent, child.get(), {}, run.Boolean(Reconcile)); });
        WarnOfCheckOutConflicts(run, conflicts);
    }
};

class GPExportDeltaDatabase final : public ToolComponent<GPExportDeltaDatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportDeltaDatabase",
        .classId = "FBD41708-E86D-4A14-B47A-B790565427A1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Delta Database",
        .summary = "Writes the edits of the check-outs of a geodatabase into a delta file, to be checked in elsewhere.",
    };

private:
    enum Index { CheckOut, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_workspace", {2548, "Export from Check-out Workspace"});
        list.Output("dest_delta_database", {2549, "Export to Delta Database"}, DataType::File)
            .Within(MessageFileTypes());
    }

    void Validate(Validation& validation) override {
        // Proposes a path made from the input with the ending .xml, and stops doing so once the
        // user has altered the output.
        if (validation.UpdateValues() && validation.Has(CheckOut) && !validation.IsAltered(Output))
            validation.GenerateDefaultOutputPath(Output, CheckOut, {}, ".xml");
    }

    /// A delta is one check-out's message. Of a geodatabase that holds several, the first goes to the path given and
    /// each other beside it, named after its check-out, so that none replaces another.
    void Execute(Execution& run) override {
        const WorkspacePtr child = ReplicaWorkspace(run, CheckOut);
        run.CheckTrackCancel();
        // The whole list is gathered before the first export, so the additional paths are checked
        // and an empty result is refused while nothing has been written.
        std::vector<std::pair<ReplicaInfo, String>> deltas;
        const std::filesystem::path given(run.Path(Output));
        for (ReplicaInfo& replica : ListReplicas(*child)) {
            // The edits to export lie on the child's side of a check-out, so replicas of which
            // this geodatabase is the parent are passed over.
            if (replica.KindCode() != 4 || replica.IsParent())
                continue;
            String path = run.Path(Output);
            // The first delta keeps the given path. With "delta.xml" given, a second check-out
            // named "roads" goes to "delta_roads.xml" in the same folder. That path is no
            // parameter value, so it gets its own output check here.
            if (!deltas.empty()) {
                GPCatalogPath beside(given.parent_path().string());
                beside.AppendFile(Format("{}_{}{}", given.stem().string(), replica.name, given.extension().string()));
                path = beside.Text();
                run.CheckOutput(path);
            }
            // The replica is moved from, so its name has to be used for the path before this step.
            deltas.emplace_back(std::move(replica), std::move(path));
        }
        // A geodatabase that is no check-out has no delta to give.
        if (deltas.empty())
            throw Error(
                msg::ReplicationFailed(Format("{} holds no check-out whose edits could be exported.", child->Path())),
                E_FAIL);
        run.CheckMayCommit();
        // Exports one message per check-out. Where there are several, each is reported with its
        // path, as the user chose only the first of them.
        for (const auto& [replica, path] : deltas) {
            Replicating([&] { ExportDataChanges(*child, replica.guid, path, ChangesMode::Both, false); });
            if (deltas.size() > 1)
                run.Inform(Format("The edits of the check-out {} went to {}.", replica.name, path));
        }
    }
};

// Checks in from a file, so the child geodatabase need not be within reach.
class GPCheckInDeltaDatabase final : public ToolComponent<GPCheckInDeltaDatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCheckInDeltaDatabase",
        .classId = "7538E01D-2C05-4CC5-8B71-FBB30B8C0EE2"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Check In Delta Database",
        .summary = "Brings the edits of a delta file into the version of its check-out, and ends the check-out.",
    };

private:
    enum Index { Delta, Destination, Reconcile, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_delta_database", {2255, "Check-in from Delta Database"}, MessageSourceType())
            .Within(MessageFileTypes(true));
        ConnectionParameter(list, "dest_workspace", {2253, "Check-in to Workspace"});
        list.Switch("reconcile", {2264, "Reconcile with the Parent Version"}, "RECONCILE", "NON_RECONCILE", false);
        list.Derived("output_workspace", {2670, "Output Workspace"}, DataType::Workspace).SameAs(Destination);
    }

    void Execute(Execution& run) override {
        const WorkspacePtr parent = ReplicaWorkspace(run, Destination);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        int64_t conflicts = 0;
        // The null child tells CheckIn that the edits come from the delta file. With no child
        // workspace at hand, there is no test beforehand that the check-out matches, as the direct
        // check-in has.
        Replicating([&] { conflicts = CheckIn(*parent, nullptr, run.Path(Delta), run.Boolean(Reconcile)); });
        WarnOfCheckOutConflicts(run, conflicts);
        run.Inform(msg::DeltaCheckedIn(run.Path(Delta)));
    }
};

namespace {

/// Any other text is both directions, where a replica may send both ways.
const Domain c_directions = Domain::Lenient(
    StringArray{"BOTH_DIRECTIONS", "FROM_GEODATABASE2_TO_1", "FROM_GEODATABASE1_TO_2"}, "BOTH_DIRECTIONS");

}  // namespace

// Names its sides first and second geodatabase, whichever of them is the parent. Validate reads
// the replica as the first geodatabase holds it and narrows direction and policy to what suits it.
// Execute reads the parameters afresh and does not depend on those adjustments.
class GPSynchronize final : public ToolComponent<GPSynchronize> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSynchronize",
        .classId = "03BF0AC2-ABFF-41A4-A89A-408587407928"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Synchronize Changes",
        .summary = "Exchanges the edits of a replica between the two geodatabases that hold its sides.",
    };

private:
    enum Index { First, Replica, Second, Direction, Policy, Definition, Reconcile, OutFirst, OutSecond };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "geodatabase_1", {3581, "Geodatabase 1"});
        list.Input("in_replica", {3583, "Replica"}, DataType::Text);
        GeodatabaseParameter(list, "geodatabase_2", {3582, "Geodatabase 2"});
        list.Input("in_direction", {3584, "Direction"}, DataType::Text).Default("BOTH_DIRECTIONS").Within(c_directions);
        // Text outside the list counts as MANUAL, although the default favours the first
        // geodatabase: an unknown word does not pick a winner.
        list.Input("conflict_policy", {3585, "Conflict Resolution Policy"}, DataType::Text)
            .Default("IN_FAVOR_OF_GDB1")
            .Within(Domain::Lenient(StringArray{"IN_FAVOR_OF_GDB1", "IN_FAVOR_OF_GDB2", "MANUAL"}, "MANUAL"));
        list.Input("conflict_definition", {3944, "Conflict Definition"}, DataType::Text)
            .Default("BY_OBJECT")
            .Within(Domain::Lenient(StringArray{"BY_OBJECT", "BY_ATTRIBUTE"}, "BY_OBJECT"));
        list.Switch("reconcile", {3586, "Reconcile with the Parent Version (Single Generation only)"}, "RECONCILE ",
                    "DO_NOT_RECONCILE", false);
        list.Derived("out_geodatabase_1", {5267, "Output Geodatabase 1"}, DataType::Workspace).SameAs(First);
        list.Derived("out_geodatabase_2", {5268, "Output Geodatabase 2"}, DataType::Workspace).SameAs(Second);
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues())
            return;
        // The choice of replicas depends on the first geodatabase, so it is filled before the
        // replica is looked up.
        OfferReplicas(validation, First, Replica, msg::NoReplicasToSynchronize);
        if (!validation.Has(First) || !validation.Has(Replica))
            return;
        try {
            // The role of the replica found here is that of the first geodatabase; the direction
            // worked out below rests on this.
            const std::optional<ReplicaInfo> replica =
                FindReplica(*OpenWorkspace(validation.Path(First)), validation.Text(Replica));
            if (!replica)
                return;
            // The partner is found by its path, or by a connection file of the user's for its database; one that
            // the user gave stays.
            if (!validation.Has(Second)) {
                if (const std::optional<String> partner = FindPartner(*replica))
                    validation.Set(Second, *partner);
                else
                    validation.SetBadParameter(
                        Second, {3727, "Please select a database since the connection info isn't available."});
            }
            // Runs when the replica has been changed and not yet validated. Without this test,
            // each later validation would set the direction again.
            if (validation.IsAltered(Replica) && !validation.IsValidated(Replica)) {
                if (replica->kind == ReplicaKind::TwoWay && !replica->checkOut) {
                    // A direction that the user gave with the replica stays.
                    validation.SetDomain(Direction, c_directions);
                    if (!validation.IsAltered(Direction))
                        validation.Set(Direction, "BOTH_DIRECTIONS");
                } else {
                    // A check-out sends once, from its child, and a one-way replica one way: no other direction is
                    // taken.
                    const bool firstSends = replica->checkOut
                                                ? !replica->IsParent()
                                                : (replica->kind == ReplicaKind::OneWay) == replica->IsParent();
                    // A check-out is sent by its child, a one-way replica by its parent, and the
                    // remaining kind by its child. So a one-way replica whose parent is
                    // geodatabase 1 gives FROM_GEODATABASE1_TO_2, and the same replica seen from
                    // its child gives FROM_GEODATABASE2_TO_1.
                    const char* only = firstSends ? "FROM_GEODATABASE1_TO_2" : "FROM_GEODATABASE2_TO_1";
                    // The domain shrinks to the single direction that carries changes.
                    // BOTH_DIRECTIONS, if given, is narrowed to it below without an error, since
                    // it includes that direction.
                    validation.SetDomain(Direction, Domain::Keywords(only));
                    // A direction that the user gave, in which the replica sends nothing, is refused rather than
                    // turned round.
                    if (!validation.IsAltered(Direction) || !validation.Has(Direction))
                        validation.Set(Direction, only);
                    else if (!EqualsNoCase(validation.Text(Direction), only) &&
                             !EqualsNoCase(validation.Text(Direction), "BOTH_DIRECTIONS"))
                        validation.SetBadParameter(
                            Direction, {0, Format("The replica {} sends its changes only {}, so nothing can travel "
                                                  "the other way: synchronize it in that direction.",
                                                  replica->name, only)});
                    else
                        validation.Set(Direction, only);
                }
            }
            // Reconciling with the parent version belongs to check-outs, so the switch is closed
            // for other replicas.
            validation.EnableParameter(Reconcile, replica->checkOut);
        } catch (const Error&) {
            // The run says what is wrong with the geodatabase.
        }
        // Stands after the try block, so the policy is still adjusted when the geodatabase could
        // not be read. It uses the direction as the steps above have left it.
        if (EqualsNoCase(validation.Text(Direction), "BOTH_DIRECTIONS")) {
            validation.SetDomain(Policy,
                                 Domain::Lenient(StringArray{"IN_FAVOR_OF_GDB2", "IN_FAVOR_OF_GDB1"}, "MANUAL"));
            // With both directions MANUAL is not among the choices, so a policy left at that value
            // moves to IN_FAVOR_OF_GDB1.
            if (EqualsNoCase(validation.Text(Policy), "MANUAL"))
                validation.Set(Policy, "IN_FAVOR_OF_GDB1");
        } else {
            validation.SetDomain(
                Policy, Domain::Lenient(StringArray{"MANUAL", "IN_FAVOR_OF_GDB2", "IN_FAVOR_OF_GDB1"}, "MANUAL"));
            // A favoured side is allowed in one direction too, so this is a warning and does not
            // hold up the run. MANUAL brings none, as it leaves conflicts to the user.
            if (validation.Has(Policy) && !EqualsNoCase(validation.Text(Policy), "MANUAL"))
                validation.SetWarningParameter(Policy, {0, "Warning: All conflicts will be automatically resolved."});
        }
    }

    void Execute(Execution& run) override {
        const WorkspacePtr first = ReplicaWorkspace(run, First), second = ReplicaWorkspace(run, Second);
        const String direction = run.Text(Direction), policy = run.Text(Policy);
        // Codes the direction as seen from the first geodatabase: 1 sends to the second, 2
        // receives from it, and 3 does both. Other text falls to 3, as the domain of the parameter
        // reads it.
        const int code = EqualsNoCase(direction, "FROM_GEODATABASE1_TO_2")   ? 1
                         : EqualsNoCase(direction, "FROM_GEODATABASE2_TO_1") ? 2
                                                                             : 3;
        run.CheckTrackCancel();
        run.CheckMayCommit();
        int64_t conflicts = 0;
        // Filled by the call that is made for policies other than IN_FAVOR_OF_GDB2; under that
        // policy it stays empty.
        StringArray left;
        // An exchange in both directions is never reported as manual, whatever the policy text
        // says.
        const bool manual = code != 3 && EqualsNoCase(policy, "MANUAL");
        // To favour the second geodatabase the two change places, and the direction has to turn
        // with them: 3 - code makes 1 into 2 and 2 into 1, while 3 stays as it is. Changing one
        // without the other would send the edits the wrong way.
        Replicating([&] {
            // The side that is favoured is the one whose values stand; Synchronize favours the first geodatabase. A
            // policy that favours neither is manual.
            if (EqualsNoCase(policy, "IN_FAVOR_OF_GDB2"))
                conflicts =
                    Synchronize(*second, *first, run.Text(Replica), code == 3 ? 3 : 3 - code,
                                ConflictPolicy::FavourDatabase, EqualsNoCase(run.Text(Definition), "BY_ATTRIBUTE"));
            else
                conflicts = Synchronize(
                    *first, *second, run.Text(Replica), code,
                    EqualsNoCase(policy, "IN_FAVOR_OF_GDB1") ? ConflictPolicy::FavourDatabase : ConflictPolicy::Manual,
                    EqualsNoCase(run.Text(Definition), "BY_ATTRIBUTE"), &left);
        });
        if (conflicts > 0)
            run.Inform(ConflictsMessage(conflicts, manual, left));
        // A check-out's version goes to its parent once the child's edits are in.
        if (run.Boolean(Reconcile)) {
            // Either geodatabase may be the parent of the check-out, and this is not settled here,
            // so the step is taken for both.
            for (const WorkspacePtr& side : {first, second})
                PostCheckOutVersion(run, *side, run.Text(Replica));
        }
        run.Inform(msg::Synchronized());
    }
};

// Writes the footprints into a new feature class whose path is put together from a location and a
// name; the output parameter is derived from these two.
class GPCreateReplicaLayer final : public ToolComponent<GPCreateReplicaLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateReplicaLayer",
        .classId = "63A262A9-298B-4772-9034-FD1C89381C14"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Replica Footprints",
        .summary =
            "Draws the area of each replica of a geodatabase as a polygon, with its name, kind, role and partner.",
    };

private:
    enum Index { Geodatabase, Location, Name, Output };

    // Validate and Execute both build the path here, so the output shown beforehand is the one
    // that the run writes.
    static String OutputPath(StringView location, StringView name) {
        GPCatalogPath path(location);
        path.AppendFile(name);
        return path.Text();
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {3671, "Export from Replica Geodatabase"}, DataType::Workspace);
        list.Input("out_workspace", {5025, "Workspace that Replica Footprints Create to"},
                   DataType::Composite({DataType::Workspace, DataType::FeatureDataset}));
        list.Input("output_featureclass_name", {5026, "Output Feature Class"}, DataType::Text);
        list.Derived("output_featureclass", {80, "Output Featureclass"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        if (!validation.Has(Location))
            return;
        const String& location = validation.Path(Location);
        // The name in_memory is accepted before the kind of workspace is asked. A plain folder is
        // refused, because a feature class of this tool has to lie in a geodatabase.
        if (!EqualsNoCase(location, "in_memory") &&
            WorkspaceTypeOf(GPCatalogPath(location).Format()) == WorkspaceType::Folder) {
            validation.SetBadParameter(Location, msg::FolderNotGeodatabase());
            return;
        }
        // The derived output is set once both location and name are known, so that later steps can
        // refer to it before the run.
        if (validation.Has(Name))
            validation.Check(Name, [&] { validation.Set(Output, OutputPath(location, validation.Text(Name))); });
    }

    void Execute(Execution& run) override {
        run.Inform(msg::CreatingFootprints());
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        // Built again from the two inputs rather than read from the derived output, so the run
        // does not rely on an earlier validation.
        const String output = OutputPath(run.Path(Location), run.Text(Name));
        // Checks the target before the commit check and before the footprints are made, so an
        // output that is refused costs no work.
        run.CheckOutput(output);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { CreateReplicaFootprints(*workspace, output); });
        run.Inform(msg::FootprintsCreated());
    }
};

// Each explicit instantiation makes the compiler emit the record of a tool here, though nothing
// else in this code refers to it. A tool added above needs its own line.
template struct ClassRecordOf<GPCheckIn>;
template struct ClassRecordOf<GPExportDeltaDatabase>;
template struct ClassRecordOf<GPCheckInDeltaDatabase>;
template struct ClassRecordOf<GPSynchronize>;
template struct ClassRecordOf<GPCreateReplicaLayer>;

}  // namespace kessaline
