#include <filesystem>
#include <future>

#include "host/data/dataset_kinds.h"
#include "host/data/fault_injection.h"
#include "host/data/versioning/message_import.h"
#include "host/data/versioning/messages.h"
#include "platform/carried_state.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"

namespace kessaline::replication {
namespace {

/// A file for a message in passing, removed with the object. It lies in a temporary folder of the run's own, which
/// the next temporary folder made beside it removes once the run is gone, as after a kill. A message of data changes
/// that holds a text that XML cannot is a .gdb there, which holds any text that the sides hold.
struct PassingFile {
    TemporaryDirectory folder;
    String path = (folder.Path() / ("kessaline-replica-" + Guid::Create().Text() + ".xml")).string();
};

/// Writes the changes of a side into a message in passing; connected, either side of a two-way replica may send.
void ExportPassing(Workspace& workspace, const String& guid, PassingFile& file) {
    Side sender = OpenSide(workspace, guid);
    if (sender.info.kind == ReplicaKind::TwoWay && !sender.info.sender) {
        sender.info.sender = true;
        sender.store->Save(sender.info);
        sender.store->Commit();
    }
    ExportDataChanges(workspace, guid, file.path, ChangesMode::Both, false, &file.path);
}

/// Has each side's fields that the other side's table holds travel both ways, as once the replica schema gave the
/// other side a field that one side added.
void JoinPartnersFields(Workspace& first, Workspace& second, const String& guid) {
    for (const auto& [own, other] : {std::pair{&first, &second}, {&second, &first}}) {
        Side side = OpenSide(*own, guid);
        const ReplicaInfo partner = OpenSide(*other, guid).info;
        bool joined = false;
        for (size_t i = 0; i < side.info.datasets.size(); ++i) {
            const auto there = std::ranges::find_if(partner.datasets, [&](const ReplicaDataset& each) {
                return EqualsNoCase(UnqualifiedName(each.name), UnqualifiedName(side.info.datasets[i].name));
            });
            if (there != partner.datasets.end())
                joined |= side.JoinFields(i, there->fields);
        }
        if (joined) {
            side.store->Save(side.info);
            side.store->Commit();
        }
    }
}

/// Has the receiver acknowledge what it received of the sender's changes.
void PassAcknowledgement(Workspace& receiver, Workspace& sender, const String& guid) {
    const PassingFile acknowledgement;
    ExportAcknowledgement(receiver, guid, acknowledgement.path);
    ImportMessage(sender, acknowledgement.path, ConflictPolicy::Manual, false);
}

/// A check-out whose parent has taken its edits back, and whose parent's record waits for the child's to go.
bool HasEnded(const ReplicaInfo& parentRecord) {
    return parentRecord.checkOut && parentRecord.version.empty();
}

/// The check-outs that the parent keeps a record of, once taken back, whose child's record has gone.
StringArray LeftRecordsOf(Workspace& parent, Workspace& child) {
    StringArray guids;
    for (const ReplicaInfo& each : ListReplicas(parent)) {
        std::error_code unknown;
        if (each.IsParent() && HasEnded(each) && std::filesystem::equivalent(each.partner, child.Path(), unknown))
            guids.push_back(each.guid);
    }
    return guids;
}

/// Ends the check-out on both sides: the child's record goes first, for the parent's shows a run that stopped in
/// between what is left to do.
void EndCheckOut(Workspace& parent, Workspace* child, const String& guid) {
    if (child) {
        const std::unique_ptr<ReplicaStore> own = RequireStore(*child);
        own->Remove(guid);
        InjectedFault::Check(DataOperation::Write);
        own->Commit();
    }
    const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
    store->Remove(guid);
    InjectedFault::Check(DataOperation::Write);
    store->Commit();
}

/// Reconciles the check-out's version with its parent version and posts it, in the transaction of the import.
/// Returns the number of conflicts, which the check-out's edits win.
int64_t ReconcileCheckOut(Versions& versions, const String& versionName) {
    const std::optional<VersionInfo> version = versions.FindVersion(versionName);
    if (!version || !version->parentId)
        return 0;
    for (const VersionInfo& each : versions.ListVersions()) {
        if (each.id == *version->parentId)
            return versions
                .Reconcile(version->QualifiedName(), each.QualifiedName(), {.favourEditVersion = true, .post = true})
                .conflicts;
    }
    return 0;
}

}  // namespace
}  // namespace kessaline::replication

namespace kessaline {

using namespace replication;

int64_t Synchronize(Workspace& first, Workspace& second, StringView replica, int direction, ConflictPolicy policy,
                    bool byAttribute, StringArray* left) {
    const ReplicaInfo named = OpenSide(first, replica).info;
    const String& guid = named.guid;
    // The other side is refused by the name that the user knows the replica by.
    OpenSide(second, guid, named.name);
    JoinPartnersFields(first, second, guid);
    const ReplicaInfo one = OpenSide(first, guid).info;
    const ReplicaInfo two = OpenSide(second, guid).info;
    const bool firstSends = direction != 2 && MaySend({.role = one.role, .kind = one.kind, .sender = true});
    const bool secondSends = direction != 1 && MaySend({.role = 1 - one.role, .kind = one.kind, .sender = true});
    // A replica that sends only the other way would be told that it was synchronized with nothing sent.
    if (!firstSends && !secondSends) {
        const bool firstMay = MaySend({.role = one.role, .kind = one.kind, .sender = true});
        const String from = firstMay ? first.Path() : second.Path(), to = firstMay ? second.Path() : first.Path();
        throw Error(Format("The replica {0} sends its changes only from {1} to {2}, so nothing can travel from {2} to "
                           "{1}. Synchronize it from {1} to {2}.",
                           one.name, from, to),
                    E_INVALIDARG);
    }
    // Sending moves the sender's records on, so a receiver that could not take the changes must be found first.
    if (secondSends)
        RequireEditable(OpenSide(first, guid));
    if (firstSends)
        RequireEditable(OpenSide(second, guid));
    // Each side commits on its own, and acknowledges afterwards: a run that stopped in between left a side that
    // received all that the other sent, which the other learns now, so that it sends none of it again.
    if (one.acked < one.sent && two.received >= one.sent)
        PassAcknowledgement(second, first, guid);
    if (two.acked < two.sent && one.received >= two.sent)
        PassAcknowledgement(first, second, guid);
    // The two sides' changes are found at once, the second's on a thread of its own: each reads its own workspace and
    // writes its own records. One workspace named twice, which holds one side only, is read once after the other.
    PassingFile fromFirst, fromSecond;
    const bool apart = firstSends && secondSends && first.Path() != second.Path();
    std::future<void> secondExport = std::async(apart ? std::launch::async : std::launch::deferred,
                                                Carried([&] { ExportPassing(second, guid, fromSecond); }));
    if (firstSends)
        ExportPassing(first, guid, fromFirst);
    if (secondSends)
        secondExport.get();
    // Both sides' changes are read and decided before either is written, and both are written together: where both
    // changed a row, the first keeps its values (or, with FavourImported, takes the second's) and the second takes
    // what the first keeps. In one direction, a manual receiver keeps its own and notes the conflict.
    const bool manual = policy == ConflictPolicy::Manual && direction != 3;
    const ConflictPolicy atFirst = policy == ConflictPolicy::FavourImported ? policy
                                   : manual                                 ? ConflictPolicy::Manual
                                                                            : ConflictPolicy::FavourDatabase;
    const ConflictPolicy atSecond = policy == ConflictPolicy::FavourImported ? ConflictPolicy::FavourDatabase
                                    : manual                                 ? ConflictPolicy::Manual
                                                                             : ConflictPolicy::FavourImported;
    std::optional<PendingImport> intoFirst, intoSecond;
    if (secondSends)
        intoFirst = PlanImport(OpenSide(first, guid), ReadReplicaMessage(fromSecond.path), atFirst, byAttribute);
    if (firstSends)
        intoSecond = PlanImport(OpenSide(second, guid), ReadReplicaMessage(fromFirst.path), atSecond, byAttribute);
    std::vector<PendingImport*> imports;
    for (std::optional<PendingImport>* pending : {&intoFirst, &intoSecond}) {
        if (*pending)
            imports.push_back(&**pending);
    }
    // Each side opened its store for the plan; the sessions that read for it are over.
    CommitImports(imports);
    const int64_t conflicts =
        std::max(intoFirst ? intoFirst->outcome.conflicts : 0, intoSecond ? intoSecond->outcome.conflicts : 0);
    for (const std::optional<PendingImport>* pending : {&intoFirst, &intoSecond}) {
        if (left && *pending)
            left->insert(left->end(), (*pending)->outcome.left.begin(), (*pending)->outcome.left.end());
    }
    if (firstSends)
        PassAcknowledgement(second, first, guid);
    if (secondSends)
        PassAcknowledgement(first, second, guid);
    return conflicts;
}

std::optional<ReplicaInfo> FindCheckOut(Workspace& child, Workspace& parent) {
    Versions* versions = parent.Offers<Versions>();
    if (!versions)
        return std::nullopt;
    for (ReplicaInfo& replica : ListReplicas(child)) {
        if (replica.checkOut && !replica.IsParent() && versions->FindVersion(replica.name))
            return std::move(replica);
    }
    return std::nullopt;
}

bool HasCheckOut(Workspace& child, Workspace& parent) {
    return FindCheckOut(child, parent) || !LeftRecordsOf(parent, child).empty();
}

int64_t CheckIn(Workspace& parent, Workspace* child, StringView deltaPath, bool reconcile) {
    PassingFile passing;
    String path(deltaPath);
    if (child) {
        const std::optional<ReplicaInfo> replica = FindCheckOut(*child, parent);
        if (!replica) {
            // A run that stopped after the child's record went leaves the parent's, which ends here.
            const StringArray left = LeftRecordsOf(parent, *child);
            if (left.empty())
                throw Error(msg::NoCheckOut(child->Path(), parent.Path()), E_FAIL);
            for (const String& guid : left)
                EndCheckOut(parent, nullptr, guid);
            return 0;
        }
        const std::vector<ReplicaInfo> known = ListReplicas(parent);
        const auto parentRecord =
            std::ranges::find_if(known, [&](const ReplicaInfo& each) { return each.guid == replica->guid; });
        if (parentRecord != known.end() && HasEnded(*parentRecord)) {
            EndCheckOut(parent, child, replica->guid);
            return 0;
        }
        // Exporting moves the child's records on, so a parent that could not take the changes must be found first.
        RequireEditable(OpenSide(parent, replica->guid));
        ExportDataChanges(*child, replica->guid, passing.path, ChangesMode::Both, false, &passing.path);
        path = passing.path;
    }
    const ReplicaMessage message = ReadReplicaMessage(path);
    // A delta outlives its check-out, which the parent forgets once it is checked in.
    if (!child && std::ranges::none_of(ListReplicas(parent),
                                       [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, message.guid); }))
        throw Error(Format("{} holds no check-out {} that this delta could be checked in to: it has been checked in "
                           "already, or was made from another geodatabase.",
                           parent.Path(), message.replica),
                    E_FAIL);
    Side side = OpenSide(parent, message.guid);
    if (!side.info.checkOut)
        throw Error(Format("The replica {} is no check-out.", side.info.name), E_INVALIDARG);
    if (HasEnded(side.info))
        throw Error(Format("The check-out {} has been checked in already.", side.info.name), E_FAIL);
    PendingImport pending = PlanImport(std::move(side), message, ConflictPolicy::FavourImported, false);
    Side& applied = pending.side;
    const String version = applied.info.version;
    // The edits, the reconcile and post, and the end of the check-out in the parent are one transaction: a run that
    // fails before it commits leaves the parent as it was, and its child's message can be checked in again.
    int64_t conflicts = 0;
    CommitImports({&pending}, [&] {
        if (reconcile)
            conflicts = ReconcileCheckOut(applied.ParentVersions(), version);
        if (child) {
            // The record stays, without its version, until the child's has gone.
            ReplicaInfo ended = applied.info;
            ended.version.clear();
            applied.store->Save(ended);
        } else {
            applied.store->Remove(applied.info.guid);
        }
    });
    if (child)
        EndCheckOut(parent, child, applied.info.guid);
    return conflicts;
}

}  // namespace kessaline
