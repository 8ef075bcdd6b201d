/*
 * Finds damage in the versioning catalogue and in the rows that versions added or deleted, and
 * mends it on request. One pass runs a fixed list of SQL checks over versions, states and
 * lineages; the other looks in the registered tables' deltas for rows whose state is not in
 * brv.states. Each pass is one transaction, takes the locks on all versions first when it repairs,
 * and returns a log in which "Repaired." follows what was mended. Without repair both passes just
 * read.
 */
#include "host/data/versioning/engine.h"
#include "host/data/versioning/messages.h"

namespace kessaline {
namespace {

/// Each check: what it finds, as one log line a row, and what repairs it.
struct Check {
    // A query whose first column is the finished log line. No rows means that nothing is wrong.
    const char* finding;
    // One or more statements parted by semicolons. The text is split at each semicolon, so none
    // may stand inside a literal.
    const char* repair;
};

/// The ancestors of every state, as the parents say, with the state itself.
constexpr const char* c_ancestry =
    "WITH RECURSIVE ancestry(state_id, ancestor) AS (SELECT id, id FROM brv.states UNION SELECT a.state_id, "
    "s.parent_id FROM ancestry a JOIN brv.states s ON s.id = a.ancestor WHERE s.parent_id IS NOT NULL) ";

// The order matters, since each check sees the repairs before it. State 0 must be back before lost
// parents and versions are pointed at it, and lineages come last because they are made from the
// parents. If state 7 has lost its parent 5, it gets parent 0, and the last check then expects 7
// and 0 in its lineage.
const Check c_metadataChecks[] = {
    {"SELECT 'The version DEFAULT is missing.' WHERE NOT EXISTS (SELECT FROM brv.versions WHERE id = 1)",
     "INSERT INTO brv.versions (id, owner, name, parent_id, state_id, access) SELECT 1, 'brv', 'DEFAULT', NULL, 0, 1 "
     "WHERE NOT EXISTS (SELECT FROM brv.versions WHERE id = 1)"},
    {"SELECT 'State 0 is missing.' WHERE NOT EXISTS (SELECT FROM brv.states WHERE id = 0)",
     "INSERT INTO brv.states VALUES (0, NULL, 0, 1) ON CONFLICT DO NOTHING"},
    {"SELECT format('The parent %s of state %s is missing.', parent_id, id) FROM brv.states s WHERE parent_id IS NOT "
     "NULL AND NOT EXISTS (SELECT FROM brv.states p WHERE p.id = s.parent_id)",
     "UPDATE brv.states s SET parent_id = 0 WHERE parent_id IS NOT NULL AND NOT EXISTS (SELECT FROM brv.states p "
     "WHERE p.id = s.parent_id)"},
    // A version whose state is gone takes that of its parent.
    {"SELECT format('The state %s of version %s.%s is missing.', state_id, owner, name) FROM brv.versions v WHERE NOT "
     "EXISTS (SELECT FROM brv.states s WHERE s.id = v.state_id)",
     "UPDATE brv.versions v SET state_id = coalesce((SELECT p.state_id FROM brv.versions p JOIN brv.states s ON s.id "
     "= p.state_id WHERE p.id = v.parent_id), 0) WHERE NOT EXISTS (SELECT FROM brv.states s WHERE s.id = "
     "v.state_id)"},
    {"SELECT format('The lineage of state %s lacks its ancestor %s.', a.state_id, a.ancestor) FROM ancestry a JOIN "
     "brv.states s ON s.id = a.state_id WHERE NOT EXISTS (SELECT FROM brv.state_lineages l WHERE l.lineage_name = "
     "s.lineage_name AND l.state_id = a.ancestor)",
     // Every state gets a lineage of its own, made from its ancestors.
     "DELETE FROM brv.state_lineages; UPDATE brv.states SET lineage_name = id; INSERT INTO brv.state_lineages "
     "SELECT state_id, ancestor FROM ancestry"},
};

}  // namespace

StringArray VersionEngine::DiagnoseVersions(bool repair) {
    return InTransaction([&](Connection& connection) {
        // Locked before the first check, so that no version moves between finding and repair. A
        // version that another session holds makes the call fail at once.
        if (repair)
            LockAllVersions(connection);
        StringArray log;
        for (const Check& check : c_metadataChecks) {
            const SqlResult found = connection.Run(String(c_ancestry) + check.finding);
            for (int row = 0; row < found.RowCount(); ++row)
                log.push_back(found.Text(row, 0));
            if (repair && found.RowCount() > 0) {
                // Run one by one, because the WITH clause must stand directly before the statement
                // that reads it: of the lineage repair's three, the INSERT alone gets it.
                for (const String& statement : Split(check.repair, ';'))
                    connection.Run(statement.find("ancestry") != String::npos ? c_ancestry + statement : statement);
                // Once a check, not once a row: three lost parents give three findings and one
                // such line.
                log.push_back("Repaired.");
            }
        }
        return log;
    });
}

StringArray VersionEngine::DiagnoseVersionTables(const StringArray& tables, bool repair) {
    return InTransaction([&](Connection& connection) {
        if (repair)
            LockAllVersions(connection);
        const std::vector<Registration> registrations = Registrations(connection);
        // Either form of the name matches, in any case, so a bare name chooses the tables so
        // called in every schema.
        const auto names = [](const String& name, const Registration& table) {
            return EqualsNoCase(name, table.table.Text()) || EqualsNoCase(name, table.table.name);
        };
        // A name that is no versioned table would otherwise pass as one without problems.
        for (const String& name : tables) {
            // Tested for all names before any table is touched, so a wrong one stops the call with
            // nothing repaired.
            if (std::ranges::none_of(registrations, [&](const Registration& table) { return names(name, table); }))
                throw Error(msg::ObjectNotVersioned(name), E_INVALIDARG);
        }
        StringArray log;
        for (const Registration& table : registrations) {
            const bool chosen =
                tables.empty() || std::ranges::any_of(tables, [&](const String& name) { return names(name, table); });
            if (!chosen)
                continue;
            // The count and the DELETE share this text, so what is removed is what was counted.
            const auto orphans = [&](const RelationName& deltas, StringView column) {
                return Format("FROM {} x WHERE NOT EXISTS (SELECT FROM brv.states s WHERE s.id = x.{})", deltas.Sql(),
                              column);
            };
            // Added rows are judged by the state that added them, deletions by the state that
            // deleted.
            for (const auto& [deltas, column, what] :
                 {std::tuple{table.adds, "state_id", "added"}, std::tuple{table.deletes, "deleted_at", "deleted"}}) {
                const int64_t count = connection.Run("SELECT count(*) " + orphans(deltas, column)).Integer(0, 0);
                if (count == 0)
                    continue;
                log.push_back(Format("{} holds {} {} in states that are missing.", table.table.Text(),
                                     Counted(count, "row", "rows"), what));
                if (repair) {
                    connection.Run("DELETE " + orphans(deltas, column));
                    log.push_back("Repaired.");
                }
            }
        }
        return log;
    });
}

}  // namespace kessaline
