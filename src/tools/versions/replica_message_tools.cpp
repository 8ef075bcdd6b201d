#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/replica_parameters.h"

namespace kessaline {

class GPExportDataChangeMessage final : public ToolComponent<GPExportDataChangeMessage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportDataChangeMessage",
        .classId = "233B426C-9F4A-48F5-9673-79872D4AF8DA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Data Change Message",
        .summary = "Writes the edits of one side of a replica that the other has not yet acknowledged into a message.",
    };

private:
    enum Index { Geodatabase, Output, Replica, Switch, Unacknowledged, New };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3595, "Export from Replica Geodatabase"});
        list.Output("out_data_changes_file", {3596, "Output Data Changes File"}, DataType::File)
            .Within(MessageFileTypes());
        list.Input("in_replica", {3597, "Replica"}, DataType::Text);
        list.Switch("switch_to_receiver", {3598, "Switch to Receiver once the message has been exported"}, "SWITCH",
                    "DO_NOT_SWITCH", false);
        list.Switch("include_unacknowledged_changes", {3599, "Include unacknowledged data changes"}, "UNACKNOWLEDGED",
                    "NO_UNACKNOWLEDGED", true);
        list.Switch("include_new_changes", {3500, "Include new data changes since last export"}, "NEW_CHANGES",
                    "NO_NEW_CHANGES", true);
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues())
            return;
        OfferReplicas(validation, Geodatabase, Replica, msg::NoReplicasToSendChanges, true);
        if (!validation.Has(Geodatabase) || !validation.Has(Replica))
            return;
        try {
            const std::optional<ReplicaInfo> replica =
                FindReplica(*OpenWorkspace(validation.Path(Geodatabase)), validation.Text(Replica));
            if (!replica)
                return;
            if (replica->kind != ReplicaKind::TwoWay || replica->checkOut) {
                validation.Set(Switch, "DO_NOT_SWITCH");
                validation.EnableParameter(Switch, false);
            }
            if (replica->kind == ReplicaKind::TwoWay)
                validation.EnableParameter(Switch, replica->sender);
        } catch (const Error&) {
            // The run says what is wrong with the geodatabase.
        }
    }

    void Execute(Execution& run) override {
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        const bool unacknowledged = run.Boolean(Unacknowledged), fresh = run.Boolean(New);
        const ChangesMode mode = unacknowledged && fresh ? ChangesMode::Both
                                 : unacknowledged        ? ChangesMode::Unacknowledged
                                 : fresh                 ? ChangesMode::New
                                                         : ChangesMode::Neither;
        run.CheckTrackCancel();
        run.CheckMayCommit();
        bool any = false;
        Replicating(
            [&] {
                any = ExportDataChanges(*workspace, run.Text(Replica), run.Path(Output), mode, run.Boolean(Switch));
            },
            msg::DataChangesNotExported);
        if (any)
            run.Inform(msg::DataChangesExported());
    }
};

class GPExportAcknowledgementMessage final : public ToolComponent<GPExportAcknowledgementMessage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportAcknowledgementMessage",
        .classId = "F15EB6BA-6147-4327-B3DA-39E3C66EE95B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Acknowledgement Message",
        .summary = "Writes a message that tells the other side of a replica which of its data changes arrived.",
    };

private:
    enum Index { Geodatabase, Output, Replica };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3509, "Export from Replica Geodatabase"});
        list.Output("out_acknowledgement_file", {3600, "Output Acknowledgement File"}, DataType::File)
            .Within(FileTypes({"xml"}));
        list.Input("in_replica", {3601, "Replica"}, DataType::Text);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            OfferReplicas(validation, Geodatabase, Replica, msg::NoReplicasToAcknowledge);
    }

    void Execute(Execution& run) override {
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { ExportAcknowledgement(*workspace, run.Text(Replica), run.Path(Output)); });
        run.Inform(msg::AcknowledgementExported());
    }
};

class GPExportReplicaSchema final : public ToolComponent<GPExportReplicaSchema> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportReplicaSchema",
        .classId = "E0B061D1-1042-4099-BAF8-0A499F4B5830"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Replica Schema",
        .summary = "Writes the datasets and fields of one side of a replica into a replica schema file.",
    };

private:
    enum Index { Geodatabase, Output, Replica };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3619, "Export from Replica Geodatabase"});
        list.Output("output_replica_schema_file", {3620, "Output Replica Schema File"}, DataType::File)
            .Within(FileTypes({"xml"}));
        list.Input("in_replica", {3621, "Replica"}, DataType::Text);
    }

    void Validate(Validation& validation) override {
        OfferReplicas(validation, Geodatabase, Replica, msg::NoReplicasToDescribe);
    }

    void Execute(Execution& run) override {
        run.Inform(msg::ExportingSchema());
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { ExportReplicaSchema(*workspace, run.Text(Replica), run.Path(Output)); });
        run.Inform(msg::SchemaExported());
    }
};

class GPCompareReplicaSchema final : public ToolComponent<GPCompareReplicaSchema> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCompareReplicaSchema",
        .classId = "5AAD85EF-F361-4382-BA1F-75879BA71C47"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compare Replica Schema",
        .summary = "Writes the fields that the other side's replica schema has and this side's lacks, as replica "
                   "schema changes.",
    };

private:
    enum Index { Geodatabase, Source, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3649, "Compare to Replica Geodatabase"});
        list.Input("in_source_file", {3650, "Relative Replica Schema File"}, DataType::File).Within(FileTypes({"xml"}));
        list.Output("output_replica_schema_changes_file", {3652, "Output Replica Schema Changes File"}, DataType::File)
            .Within(FileTypes({"xml"}));
    }

    void Execute(Execution& run) override {
        run.Inform(msg::ReplicaSchemaComparing());
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckMayCommit();
        Replicating([&] { CompareReplicaSchema(*workspace, run.Path(Source), run.Path(Output)); });
        run.Inform(msg::ReplicaSchemaCompared());
    }
};

class GPImportReplicaSchema final : public ToolComponent<GPImportReplicaSchema> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportReplicaSchema",
        .classId = "D3AFEBDF-B6FF-447D-B84C-0B3595D1C547"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import Replica Schema",
        .summary = "Adds to the replica's datasets the fields that a replica schema changes file lists.",
    };

private:
    enum Index { Geodatabase, Source, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3660, "Import to Replica Geodatabase"});
        list.Input("in_source", {3661, "Replica Schema Changes File"}, DataType::File).Within(FileTypes({"xml"}));
        list.Derived("out_geodatabase", {5266, "Output Replica Workspace"}, DataType::Workspace).SameAs(Geodatabase);
    }

    void Execute(Execution& run) override {
        run.Inform(msg::ImportingSchema());
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { ImportReplicaSchema(*workspace, run.Path(Source)); });
        run.Inform(msg::ReplicaChangesDone());
    }
};

namespace {

ConflictPolicy PolicyOf(StringView text) {
    if (EqualsNoCase(text, "IN_FAVOR_OF_IMPORTED_CHANGES"))
        return ConflictPolicy::FavourImported;
    return EqualsNoCase(text, "IN_FAVOR_OF_DATABASE") ? ConflictPolicy::FavourDatabase : ConflictPolicy::Manual;
}

}  // namespace

class GPImportMessage final : public ToolComponent<GPImportMessage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportMessage",
        .classId = "CEABB211-DBF1-4E67-A255-7E6E4E8B8C72"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import Message",
        .summary = "Applies a replica's data change message or acknowledgement to the geodatabase that holds the "
                   "replica's other side.",
    };

private:
    enum Index { Geodatabase, Source, Acknowledgement, Policy, Definition, Reconcile, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3609, "Import To Replica Geodatabase"});
        list.Input("source_delta_file", {3610, "Import from Delta file"}, MessageSourceType())
            .Within(MessageFileTypes(true));
        list.Output("output_acknowledgement_file", {3611, "Output Acknowledgement File"}, DataType::File)
            .Optional()
            .Within(FileTypes({"xml"}));
        list.Input("conflict_policy", {3585, "Conflict Resolution Policy"}, DataType::Text)
            .Optional("MANUAL")
            .Within(Domain::Lenient(StringArray{"MANUAL", "IN_FAVOR_OF_IMPORTED_CHANGES", "IN_FAVOR_OF_DATABASE"},
                                    "MANUAL"));
        list.Input("conflict_definition", {3944, "Conflict Definition"}, DataType::Text)
            .Optional("BY_OBJECT")
            .Within(Domain::Lenient(StringArray{"BY_OBJECT", "BY_ATTRIBUTE"}, "BY_OBJECT"));
        list.Switch("reconcile_with_parent_version", {3641, "Reconcile with the Parent Version (Check-out replicas)"},
                    "RECONCILE ", "DO_NOT_RECONCILE", false);
        list.Derived("out_geodatabase", {5269, "Output Replica Geodatabase"}, DataType::Workspace).SameAs(Geodatabase);
    }

    void Validate(Validation& validation) override {
        // A .mdb is refused by the parameter's domain.
        // A message that cannot be read is said on the parameter that names it, with the number of its own fault
        // where it has one, and so is a geodatabase whose replicas cannot be read.
        const String& path = validation.Path(Source);
        if (validation.UpdateValues() && validation.Has(Source) && DatasetExists(path) &&
            !EndsWithNoCase(path, ".mdb")) {
            std::pair<String, bool> header;
            try {
                header = ReadMessageHeader(path);
            } catch (const Error& error) {
                validation.SetBadParameter(
                    Source, error.GetMessage().id != 0 ? error.GetMessage() : msg::Unreadable(path, error.what()));
                return;
            }
            // An acknowledgement takes none of what data changes do.
            const auto& [replica, dataChanges] = header;
            for (const int index : {Acknowledgement, Policy, Definition, Reconcile}) {
                validation.EnableParameter(index, dataChanges);
                if (!dataChanges)
                    validation.Set(index, "");
            }
            if (validation.Has(Geodatabase)) {
                std::optional<ReplicaInfo> own;
                try {
                    own = FindReplica(*OpenWorkspace(validation.Path(Geodatabase)), replica);
                } catch (const Error& error) {
                    validation.SetBadParameter(Geodatabase,
                                               msg::Unreadable(validation.Text(Geodatabase), error.what()));
                    return;
                }
                if (!own)
                    validation.SetBadParameter(Source, msg::ForeignMessage(replica));
                else if (!own->checkOut) {
                    // Only a check-out has a version to reconcile; the others read as reconciled.
                    validation.EnableParameter(Reconcile, false);
                    validation.Set(Reconcile, "RECONCILE ");
                }
            }
        }
        if (validation.Has(Policy) && !EqualsNoCase(validation.Text(Policy), "MANUAL"))
            validation.SetWarningParameter(Policy, {0, "Warning: All conflicts will be automatically resolved."});
    }

    void Execute(Execution& run) override {
        run.Inform(msg::ImportingMessage());
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        ImportOutcome outcome;
        Replicating([&] {
            outcome = ImportMessage(*workspace, run.Path(Source), PolicyOf(run.Text(Policy)),
                                    EqualsNoCase(run.Text(Definition), "BY_ATTRIBUTE"));
        });
        if (outcome.alreadyReceived) {
            run.Warn(msg::GenerationsReceivedAlready(outcome.first, outcome.last, outcome.replica));
            // The partner may not have had the acknowledgement of what came before.
            if (run.Has(Acknowledgement))
                Replicating([&] { ExportAcknowledgement(*workspace, outcome.replica, run.Path(Acknowledgement)); });
            return;
        }
        if (!outcome.acknowledgement) {
            if (outcome.conflicts > 0)
                run.Warn(ConflictsMessage(outcome.conflicts, PolicyOf(run.Text(Policy)) == ConflictPolicy::Manual,
                                          outcome.left));
            if (run.Has(Acknowledgement))
                Replicating([&] { ExportAcknowledgement(*workspace, outcome.replica, run.Path(Acknowledgement)); });
            if (run.Boolean(Reconcile))
                PostCheckOutVersion(run, *workspace, outcome.replica);
        }
        run.Inform(msg::MessageImported());
    }
};

class GPReExportUnacknowledgedMessages final : public ToolComponent<GPReExportUnacknowledgedMessages> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPReExportUnacknowledgedMessages",
        .classId = "7CE2FB18-D1DA-4989-9835-61E35975B6B6"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Re-Export Unacknowledged Messages",
        .summary = "Writes again the data changes of a replica that the other side has not acknowledged.",
    };

private:
    enum Index { Geodatabase, Output, Replica, Option };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodatabase", {3629, "Export from Replica Geodatabase"});
        list.Output("output_delta_file", {3630, "Output Delta File"}, DataType::File).Within(MessageFileTypes());
        list.Input("in_replica", {3631, "Replica"}, DataType::Text).DependsOn(Geodatabase);
        list.Input("in_export_option", {3625, "Export options"}, DataType::Text)
            .Default("ALL_UNACKNOWLEDGED")
            .Within(Domain::Lenient(StringArray{"ALL_UNACKNOWLEDGED", "MOST_RECENT"}, "MOST_RECENT"));
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues() || !validation.Has(Geodatabase))
            return;
        StringArray names;
        try {
            for (const ReplicaInfo& each : ListReplicas(*OpenWorkspace(validation.Path(Geodatabase)))) {
                if (each.sent > each.acked)
                    names.push_back(each.name);
            }
        } catch (const Error&) {
            validation.SetBadParameter(Geodatabase, msg::ReExportNotValidated());
            return;
        }
        validation.SetDomain(Replica, Domain::Suggestions(names));
        if (!validation.Has(Replica) && !names.empty())
            validation.Set(Replica, names.front());
    }

    void Execute(Execution& run) override {
        const WorkspacePtr workspace = ReplicaWorkspace(run, Geodatabase);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        const bool all = EqualsNoCase(run.Text(Option), "ALL_UNACKNOWLEDGED");
        Replicating([&] {
            // What the other side has acknowledged is sent again by neither option.
            if (const std::optional<ReplicaInfo> own = FindReplica(*workspace, run.Text(Replica));
                all && own && own->sent <= own->acked)
                throw Error(msg::NothingUnacknowledged(own->name, own->acked), E_FAIL);
            ExportDataChanges(*workspace, run.Text(Replica), run.Path(Output),
                              all ? ChangesMode::Unacknowledged : ChangesMode::MostRecent, false);
        });
        run.Inform(msg::ReplicaChangesDone());
    }
};

template struct ClassRecordOf<GPExportDataChangeMessage>;
template struct ClassRecordOf<GPExportAcknowledgementMessage>;
template struct ClassRecordOf<GPExportReplicaSchema>;
template struct ClassRecordOf<GPCompareReplicaSchema>;
template struct ClassRecordOf<GPImportReplicaSchema>;
template struct ClassRecordOf<GPImportMessage>;
template struct ClassRecordOf<GPReExportUnacknowledgedMessages>;

}  // namespace kessaline
