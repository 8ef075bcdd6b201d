#include "host/data/versioning/engine.h"
#include "host/data/versioning/messages.h"

namespace kessaline {
namespace {

/// The states that must stay readable: those of the versions, and those whose rows replicas have sent or are to
/// send again and whose merge bases they are (kept by catalogues that record them).
String HeldStates(Connection& connection) {
    return RecordsReplicaStates(connection)
               ? "SELECT state_id FROM brv.versions UNION SELECT g.state_id FROM brv.replica_generations g JOIN "
                 "brv.replicas r ON r.id = g.replica_id WHERE g.state_id IS NOT NULL AND g.generation >= r.acked"
               : "SELECT state_id FROM brv.versions";
}

/// Moves into T's own rows what every version sees, and drops the rows of states that no version reaches.
void CompressTable(Connection& connection, const Registration& table, int64_t common) {
    const String& id = table.idColumn;
    connection.Run("DROP TABLE IF EXISTS compressed");
    connection.Run(
        Format("CREATE TEMP TABLE compressed ON COMMIT DROP AS {}", table.VisibleRows(std::to_string(common))));
    connection.Run(Format("DELETE FROM {0} b WHERE NOT EXISTS (SELECT FROM compressed c WHERE c.{1} = b.{1} AND "
                          "c.state_id = 0)",
                          table.table.Sql(), id));
    StringArray columns;
    for (const String& column : table.columns)
        columns.push_back(column);
    connection.Run(Format("INSERT INTO {} ({}) OVERRIDING SYSTEM VALUE SELECT {} FROM compressed WHERE state_id <> 0",
                          table.table.Sql(), Join(columns, ", "), Join(columns, ", ")));
    // Row versions that are now T's own are deleted, where later states delete them, as T's.
    connection.Run(Format("UPDATE {} SET state_id = 0 WHERE state_id IN (SELECT state_id FROM shared) AND "
                          "deleted_at NOT IN (SELECT state_id FROM shared)",
                          table.deletes.Sql()));
    connection.Run(Format("DELETE FROM {} WHERE deleted_at IN (SELECT state_id FROM shared) OR deleted_at NOT IN "
                          "(SELECT state_id FROM reached)",
                          table.deletes.Sql()));
    connection.Run(Format("DELETE FROM {} WHERE state_id IN (SELECT state_id FROM shared) OR state_id NOT IN "
                          "(SELECT state_id FROM reached)",
                          table.adds.Sql()));
}

/// Notes, in the temporary tables `reached` and `shared`, the states that some held state and that every one sees;
/// returns the newest of the shared ones.
int64_t NoteSharedStates(Connection& connection) {
    connection.Run("DROP TABLE IF EXISTS held, reached, shared");
    connection.Run(Format("CREATE TEMP TABLE held ON COMMIT DROP AS {}", HeldStates(connection)));
    constexpr StringView c_seen = "FROM held h JOIN brv.states s ON s.id = h.state_id JOIN brv.state_lineages l ON "
                                  "l.lineage_name = s.lineage_name AND l.state_id <= s.id";
    connection.Run(Format("CREATE TEMP TABLE reached ON COMMIT DROP AS SELECT DISTINCT l.state_id {}", c_seen));
    // Apart from state 0, they form the path from 0 to the newest of them.
    connection.Run(Format("CREATE TEMP TABLE shared ON COMMIT DROP AS SELECT l.state_id {} WHERE l.state_id <> 0 "
                          "GROUP BY l.state_id HAVING count(DISTINCT h.state_id) = (SELECT count(*) FROM held)",
                          c_seen));
    return connection.Run("SELECT coalesce(max(state_id), 0) FROM shared").Integer(0, 0);
}

}  // namespace

void MoveEditsToBase(Connection& connection) {
    std::vector<Registration> tables = Registrations(connection);
    std::erase_if(tables, [](const Registration& table) { return !table.editsToBase; });
    if (tables.empty())
        return;
    // Whoever holds or makes a version takes a lock that this one does not wait for: its edits then stay in their
    // states until the next move or Compress.
    connection.Run("SAVEPOINT edits_to_base");
    try {
        connection.Run("LOCK TABLE brv.versions IN EXCLUSIVE MODE NOWAIT");
    } catch (const Error& error) {
        if (!IsLockRefused(error))
            throw;
        connection.Run("ROLLBACK TO SAVEPOINT edits_to_base");
        return;
    }
    const int64_t common = NoteSharedStates(connection);
    for (const Registration& table : tables)
        CompressTable(connection, table, common);
    connection.Run("RELEASE SAVEPOINT edits_to_base");
}

int64_t VersionEngine::Compress() {
    return InTransaction([&](Connection& connection) {
        LockAllVersions(connection);

        const int64_t before = connection.Run("SELECT count(*) FROM brv.states").Integer(0, 0);
        const int64_t common = NoteSharedStates(connection);
        for (const Registration& table : Registrations(connection))
            CompressTable(connection, table, common);
        // The states that are gone leave their children to state 0, which now holds what they held.
        connection.Run("UPDATE brv.versions SET state_id = 0 WHERE state_id IN (SELECT state_id FROM shared)");
        if (RecordsReplicaStates(connection))
            connection.Run("UPDATE brv.replica_generations SET state_id = 0 WHERE state_id IN (SELECT state_id FROM "
                           "shared)");
        connection.Run("UPDATE brv.versions SET reconciled_state = NULL WHERE reconciled_state NOT IN (SELECT "
                       "state_id FROM reached EXCEPT SELECT state_id FROM shared)");
        connection.Run("UPDATE brv.states SET parent_id = 0 WHERE parent_id IN (SELECT state_id FROM shared)");
        connection.Run("DELETE FROM brv.state_lineages WHERE state_id <> 0 AND (state_id IN (SELECT state_id FROM "
                       "shared) OR state_id NOT IN (SELECT state_id FROM reached))");
        connection.Run("DELETE FROM brv.states WHERE id <> 0 AND (id IN (SELECT state_id FROM shared) OR id NOT IN "
                       "(SELECT state_id FROM reached))");
        return before - connection.Run("SELECT count(*) FROM brv.states").Integer(0, 0);
    });
}

}  // namespace kessaline
