#pragma once

#include <functional>

#include "host/data/versioning/replica_messages.h"
#include "host/data/versioning/replica_sides.h"

/// How a side takes a message of data changes or an acknowledgement: every change is read and decided first, and
/// then all are written together.
namespace kessaline::replication {

/// A key of a row that a message inserts or changes, which names a row that the same message inserts into `origin`:
/// it takes that row's object ID once the row is in.
struct DeferredKey {
    /// The place of the row among the inserts, or none for the updated row of the id `oid`.
    std::optional<size_t> insert;
    ObjectId oid = -1;
    int field = -1;
    String origin, globalId;
};

/// What a message holds for one dataset, as the receiver's changes.
struct Planned {
    std::vector<Row> inserts;
    /// Of the inserts, in their order.
    std::vector<String> insertedGlobalIds;
    std::vector<DeferredKey> deferred;
    std::vector<std::pair<Row, std::vector<int>>> updates;
    std::vector<bool> updateShapes;
    std::vector<ObjectId> deletes;
    std::vector<std::pair<String, BaseEntry>> base;
    int64_t conflicts = 0;
    /// Those that MANUAL leaves as the receiver holds them, for the user to decide.
    std::vector<ReplicaConflict> noted;
};

/// A message whose changes are read and decided, and not yet written.
struct PendingImport {
    Side side;
    ReplicaMessage message;
    std::vector<std::pair<TablePtr, Planned>> planned;
    std::vector<int> indexes;
    ImportOutcome outcome;
};

/// Reads what the message changes on this side and decides each change; writes nothing.
PendingImport PlanImport(Side side, ReplicaMessage message, ConflictPolicy policy, bool byAttribute);

/// Writes the edits of all the imports, which either all commit or none does, and then their records; where a side's
/// records are in the database of its edits, they commit in one transaction. `beforeCommit` writes more in that
/// transaction once the edits are done.
void CommitImports(std::vector<PendingImport*> imports, const std::function<void()>& beforeCommit = {});

}  // namespace kessaline::replication
