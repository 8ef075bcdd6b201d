/*
 * Both checks match tables by their workspace-relative names, one against the versioning
 * catalogue, the other against the datasets that replicas record. Each returns silently when
 * nothing stands in the way. The history check gathers all offending tables into one error, while
 * the replica check throws at the first table held and lists its holders.
 */
#include "host/data/versioning/relationship_keys.h"

#include "host/data/versioning/messages.h"
#include "host/data/versioning/replicas.h"
#include "host/data/versioning/versions.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// The table's name as the workspace lists its datasets, with its schema where it has one.
String ListedName(const Workspace& workspace, const Table& table) {
    // The table must belong to this workspace: for "a.gpkg/roads" in "a.gpkg", six characters and
    // the separator go, leaving "roads".
    return table.Path().substr(workspace.Path().size() + 1);
}

}  // namespace

void RequireNoHistory(Workspace& workspace, std::span<const TablePtr> tables) {
    auto* versions = workspace.Offers<Versions>();
    if (!versions || !versions->KeepsVersions())
        return;
    String archived;
    for (const TablePtr& table : tables) {
        // The line break precedes each name but the first, so two tables give two lines and no
        // trailing break.
        if (const String name = ListedName(workspace, *table); versions->IsArchiving(name))
            archived += (archived.empty() ? "" : "\n") + msg::KeepsHistory(name).text;
    }
    if (!archived.empty())
        throw Error({msg::KeepsHistory.id, archived}, E_FAIL);
}

void RequireNoReplicas(Workspace& workspace, std::span<const TablePtr> tables) {
    const std::vector<ReplicaInfo> replicas = ListReplicas(workspace);
    for (const TablePtr& table : tables) {
        // A replica's records name its datasets as the workspace lists them: with their schema in a database.
        const String name = ListedName(workspace, *table);
        StringArray holders;
        for (const ReplicaInfo& replica : replicas) {
            // A replica is added once, however many of its datasets match.
            if (std::ranges::any_of(replica.datasets,
                                    [&](const ReplicaDataset& dataset) { return EqualsNoCase(dataset.name, name); }))
                holders.push_back(replica.name);
        }
        if (holders.empty())
            continue;
        String text =
            msg::ReplicasHoldObjectIds(table->Name(), Counted(std::ssize(holders), "replica", "replicas")).text;
        for (const String& holder : holders)
            text += "\n" + msg::HoldingReplica(holder).text;
        throw Error({msg::ReplicasHoldObjectIds.id, text}, E_FAIL);
    }
}

}  // namespace kessaline
