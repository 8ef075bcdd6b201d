#pragma once

#include <future>
#include <unordered_map>
#include <unordered_set>

#include "host/data/joined_commits.h"
#include "host/data/versioning/replicas.h"

/// Where each side of a replica keeps its record and its merge base: a PostgreSQL geodatabase, parent or child, in
/// brv.replicas, brv.replica_datasets, brv.replica_generations and brv.replica_rows; a `.gpkg` in tables of its own
/// file, which commit with the edits of the same run; a `.gdb` in "kessaline.replicas.sqlite" inside its folder, a copy
/// of which the publication of the run's edits puts in place with them (`PublishWith`).
namespace kessaline {

/// A row as the merge base holds it: as the other side last acknowledged it, and as it was last sent. Unset where the
/// row did not exist then.
struct BaseEntry {
    std::optional<String> acked, sent;
    /// The generation whose message last changed `sent`; 0 where none of this side's did.
    int64_t sentIn = 0;
};

using MergeBase = std::unordered_map<String, BaseEntry>;

/// Where in a parent's history the rows of a generation that it sent were read: a state of its versions, or a
/// moment of its archive.
struct HistoryPoint {
    int64_t state = 0;
    std::optional<DateTime> moment;

    auto operator<=>(const HistoryPoint&) const = default;
};

/// A conflict that an import left as the receiver holds it, for the user to decide. The kinds are those of a
/// reconcile, the message's change first: "update-update", "delete-update", and "update-delete" for a row that the
/// receiver deleted, whose object ID is then -1.
struct ReplicaConflict {
    int dataset = 0;
    ObjectId oid = -1;
    String globalId, kind;
    /// Of an update-update, the fields that both sides changed.
    StringArray fields;
};
/// The rows of a new replica by GlobalID, each as both sides hold it: sent as it is acknowledged.
using NewBase = std::vector<std::pair<String, String>>;
using GlobalIds = std::unordered_set<String>;
using BaseVisitor = std::function<void(const String& globalId, const BaseEntry& entry)>;
/// Which entries of a merge base a visit shows: all, or those whose row was sent otherwise than the other side last
/// acknowledged it, which an acknowledgement settles.
enum class BaseEntries { All, Unacknowledged };

class ReplicaStore {
public:
    virtual ~ReplicaStore() = default;

    /// The store of a workspace; null for a workspace that cannot hold replicas, or that holds none and is not to
    /// be written.
    static std::unique_ptr<ReplicaStore> Open(Workspace& workspace, bool forWriting = false);

    virtual std::vector<ReplicaInfo> Load() = 0;
    /// Adds the replica, or replaces the one with its GlobalID.
    virtual void Save(const ReplicaInfo& replica) = 0;
    virtual void Remove(const String& guid) = 0;
    /// Gives the replica another name, and a check-out's version with it.
    virtual void Rename(const String& guid, const String& name);
    /// Of the dataset at `dataset` in the replica's list, by GlobalID; only the rows of `only` where it is given.
    virtual MergeBase Base(const String& guid, int dataset, const GlobalIds* only = nullptr) = 0;
    /// `Base(guid, dataset, only)`, read on another thread while this one reads the side's tables, where the store
    /// can read it beside them; else when the result is first asked for. `only` must last until then.
    virtual std::future<MergeBase> BaseAlongside(const String& guid, int dataset, const GlobalIds* only);
    /// Shows each row of the dataset's merge base in turn, without holding them all.
    virtual void VisitBase(const String& guid, int dataset, const BaseVisitor& visit,
                           BaseEntries which = BaseEntries::All) = 0;
    /// Entries that are unset on both sides go.
    virtual void PutBase(const String& guid, int dataset, const std::vector<std::pair<String, BaseEntry>>& rows) = 0;
    /// The base of a new replica, of GlobalIDs that the dataset's base does not hold yet, which is written faster.
    virtual void AddBase(const String& guid, int dataset, std::shared_ptr<const NewBase> rows) = 0;
    /// Notes a generation that was sent, received or acknowledged; for one that a parent whose merge base comes from
    /// its history sent (generation 0: the rows of the new replica), the state or moment whose rows it sent.
    virtual void NoteGeneration(const String& guid, int64_t generation, StringView direction,
                                std::optional<HistoryPoint> point = {}) = 0;
    /// Where the side's merge base is what its history held rather than rows kept: the state or the moment whose rows
    /// the generation sent. None elsewhere.
    virtual std::optional<HistoryPoint> SentAt(const String& guid, int64_t generation) = 0;
    /// A parent notes them in brv.conflicts, against the replica's version; a child in a table of its own, a child
    /// database in brv.replica_conflicts.
    virtual void NoteConflicts(const String& guid, const std::vector<ReplicaConflict>& conflicts) = 0;
    /// Whether a new replica's side here can keep its merge base as states.
    virtual bool KeepsStates() = 0;
    /// From now until `Commit`, the edits that begin on `edited` (the store's workspace, or the same database in a
    /// version) write in the store's own transaction, so that the records commit with the edits or not at all. A
    /// `.gpkg` keeps both in the one transaction of its file, in which the store's share then stands for all: a store
    /// that ends without `Commit` takes the edits that committed meanwhile back with it. A `.gdb` publishes both
    /// together (`PublishWith`).
    virtual void ShareWithEdits(Workspace& edited) { static_cast<void>(edited); }
    /// From now until `Commit`, records that are kept in a file beside the tables of the store's workspace change in
    /// a copy that `joined` publishes with the edits there, in one step. A `.gdb`'s records do so.
    virtual void PublishWith(const JoinedCommits& joined) { static_cast<void>(joined); }
    /// Nothing is kept unless this is called, after every edit of the same run has committed.
    virtual void Commit() = 0;
};

}  // namespace kessaline
