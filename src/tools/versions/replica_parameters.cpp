/*
 * Builds the parameters of the replication tools, checks and fills their values, and runs the work
 * behind them with its failures, conflicts and progress reported. In validation, OfferReplicas
 * opens the workspace and lists its replicas, and an error there ends the offer quietly. In
 * execution, Replicating wraps the work and gives a message to errors that have no number, while
 * ReplicaProgressOf turns running totals into progressor steps. PostCheckOutVersion finds a
 * check-out's version, reconciles it with its parent and hands the conflict count to
 * WarnOfCheckOutConflicts.
 */
#include "tools/versions/replica_parameters.h"

#include "host/data/catalog.h"
#include "host/data/database.h"
#include "tools/versions/messages.h"

namespace kessaline {

ParameterBuilder GeodatabaseParameter(ParameterListBuilder& list, StringView name, Label label) {
    return list.Input(name, label, DataType::Workspace)
        .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
}

Domain MessageFileTypes(bool packages) {
    // Captured by value, because the domain is used after this function has returned. An empty
    // result accepts the value.
    return Domain([packages](const Value& value) -> std::optional<Message> {
        const String& path = value.Text();
        // Tested before the list of extensions, so that this type gets its own message and not the
        // general one about wrong types.
        if (EndsWithNoCase(path, ".mdb"))
            return msg::MessageNotWritable(path);
        for (const StringView extension : {".xml", ".gdb", ".zip"}) {
            // Without `packages`, "a.ZIP" matches the last extension but fails the second test, so
            // the loop ends and the wrong type is reported.
            if (EndsWithNoCase(path, extension) && (packages || extension != ".zip"))
                return std::nullopt;
        }
        return msg::WrongFileType(path, packages ? ".xml, .gdb or .zip" : ".xml or .gdb");
    });
}

DataType MessageSourceType() {
    return DataType::Composite({DataType::Workspace, DataType::File});
}

void OfferReplicas(Validation& validation, int workspace, int replica, const MessageTemplate<1>& noReplicas,
                   bool sendersOnly) {
    if (!validation.Has(workspace))
        return;
    StringArray names;
    try {
        const WorkspacePtr opened = OpenWorkspace(validation.Path(workspace));
        // A workspace that doesn't offer DatabaseAdministration skips this test and goes on to the
        // listing.
        if (auto* database = opened->Offers<DatabaseAdministration>(); database && !database->IsGeodatabase()) {
            validation.SetBadParameter(workspace, noReplicas(validation.Text(workspace)));
            return;
        }
        for (const ReplicaInfo& each : ListReplicas(*opened)) {
            // A two-way replica carries its own sender flag. For a one-way replica the comparison
            // is true for the parent and false for the child; for any other kind its left side is
            // false, so the child is the one that sends.
            const bool sends =
                each.kind == ReplicaKind::TwoWay ? each.sender : (each.kind == ReplicaKind::OneWay) == each.IsParent();
            if (!sendersOnly || sends)
                names.push_back(each.name);
        }
    } catch (const Error&) {
        // Leaves the parameter's list and value as they were, and reports nothing from here.
        return;
    }
    validation.SetDomain(replica, Domain::Suggestions(names));
    // A value already given is kept, even if it isn't among the names.
    if (!validation.Has(replica) && !names.empty())
        validation.Set(replica, names.front());
}

void Replicating(const std::function<void()>& work, const std::function<Message(StringView cause)>& failed) {
    try {
        work();
    } catch (const Error& error) {
        // Cancellations and numbered errors go on unchanged; wrapping a cancellation would make it
        // look like a failure.
        if (error.IsCancellation() || error.GetMessage().id != 0)
            throw;
        // The new error keeps the status of the old one, and its text as the cause.
        throw Error(failed(error.what()), error.Status());
    }
}

Message ConflictsMessage(int64_t conflicts, bool manual, const StringArray& left) {
    const String counted = Counted(conflicts, "conflict was", "conflicts were");
    if (!manual)
        return msg::ConflictsFound(counted, "resolved by the policy");
    constexpr size_t c_named = 10;
    // The smaller of the two sizes keeps the end iterator within `left`. With 13 names, ten are
    // copied and "3 more" is added below.
    StringArray named(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(left.size(), c_named)));
    if (left.size() > c_named)
        named.push_back(Format("{} more", left.size() - c_named));
    const String which = named.empty() ? String() : Format(" ({})", Join(named, "; "));
    return msg::ConflictsFound(
               counted,
               Format("left for review: the receiving geodatabase kept its own side, so the two sides differ there{} "
                      "until {} resolved",
                      which, conflicts == 1 ? "it is" : "they are"))
        .With("Its replica records list them to be reviewed: brv.conflicts in a parent database, "
              "brv.replica_conflicts in a child database, gpkgext_kessaline_replica_conflicts in a .gpkg or .gdb "
              "child.");
}

void WarnOfCheckOutConflicts(Execution& run, int64_t conflicts) {
    if (conflicts > 0)
        run.Warn(Format("{} found in reconciling the check-out's version with its parent version, and resolved in "
                        "favour of the check-out's edits; brv.conflicts lists {}.",
                        Counted(conflicts, "conflict was", "conflicts were"), conflicts == 1 ? "it" : "them"));
}

void PostCheckOutVersion(Execution& run, Workspace& workspace, StringView replica) {
    const std::optional<ReplicaInfo> checkOut = FindReplica(workspace, replica);
    Versions* versions = workspace.Offers<Versions>();
    if (!checkOut || !checkOut->checkOut || !versions)
        return;
    const std::optional<VersionInfo> version = versions->FindVersion(checkOut->version);
    for (const VersionInfo& each : versions->ListVersions()) {
        // A version without a parent has an empty parentId, which equals no id, so nothing is
        // reconciled for it.
        if (version && version->parentId == each.id)
            WarnOfCheckOutConflicts(run, versions
                                             ->Reconcile(version->QualifiedName(), each.QualifiedName(),
                                                         {.favourEditVersion = true, .post = true})
                                             .conflicts);
    }
}

WorkspacePtr ReplicaWorkspace(const ParameterValues& values, int index) {
    return OpenWorkspace(values.Path(index));
}

ReplicaProgress ReplicaProgressOf(Execution& run) {
    struct Shown {
        String activity;
        int64_t done = 0;
        std::optional<Progressor> progressor;
    };
    // The state sits behind a shared pointer because the lambda's call operator is const, and so
    // that copies of the callback go on from the same count. `run` is held by reference and must
    // outlive the callback.
    return [&run, shown = std::make_shared<Shown>()](StringView activity, int64_t done, int64_t total, bool mayStop) {
        // A new activity starts a new progressor and counts from zero; `total` is read only at
        // this point.
        if (!shown->progressor || shown->activity != activity) {
            shown->activity = String(activity);
            shown->done = 0;
            shown->progressor.emplace(run.Progress(shown->activity, total));
        }
        if (mayStop)
            shown->progressor->Step(std::max<int64_t>(done - shown->done, 0));
        else
            shown->progressor->ShowDone(done);
        shown->done = std::max(done, shown->done);
    };
}

}  // namespace kessaline
