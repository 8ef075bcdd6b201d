#pragma once

#include "host/data/versioning/replicas.h"
#include "host/data/versioning/versions.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "server/parameter_domains.h"
#include "tools/versions/messages.h"

/// What the replication tools share: their geodatabase parameters, file types, replica lists and failures.
namespace kessaline {

/// A workspace that holds replicas: a database connection or a local geodatabase.
ParameterBuilder GeodatabaseParameter(ParameterListBuilder& list, StringView name, Label label);

/// The files that carry data changes: ".xml" and ".gdb", with ".zip" packages of either when `packages`; a ".mdb"
/// is refused, since none can be written here.
Domain MessageFileTypes(bool packages = false);
/// A message to be read: a `.gdb` folder, or a file.
DataType MessageSourceType();

/// Offers the names of the replicas that the workspace parameter holds, and takes the first for an empty value.
/// `sendersOnly` keeps those that send data changes now. A database that holds no geodatabase, and so no replicas,
/// is refused with `noReplicas`.
void OfferReplicas(Validation& validation, int workspace, int replica, const MessageTemplate<1>& noReplicas,
                   bool sendersOnly = false);

/// Shows the progress of replication work on the run's progressor, which polls for cancellation as it goes.
ReplicaProgress ReplicaProgressOf(Execution& run);

/// Runs replication work: a failure without a number of its own is reported as `failed` says, by default as 582.
void Replicating(const std::function<void()>& work,
                 const std::function<Message(StringView cause)>& failed = msg::ReplicationFailed);

/// That `conflicts` conflicts were found, and under the manual policy that the two sides differ there until they are
/// resolved, which of them are `left` (as `ImportOutcome::left` names them) and where they are listed to be reviewed.
Message ConflictsMessage(int64_t conflicts, bool manual, const StringArray& left = {});
/// A check-out's version that is reconciled with its parent version wins its conflicts, which the user is told of.
void WarnOfCheckOutConflicts(Execution& run, int64_t conflicts);
/// Once a check-out's edits are in its version in `workspace`, the parent, reconciles that version with its parent
/// version and posts it, and warns of the conflicts. Does nothing where the workspace holds no versions or no
/// check-out of that name.
void PostCheckOutVersion(Execution& run, Workspace& workspace, StringView replica);

/// The workspace that a parameter names, opened.
WorkspacePtr ReplicaWorkspace(const ParameterValues& values, int index);

}  // namespace kessaline
