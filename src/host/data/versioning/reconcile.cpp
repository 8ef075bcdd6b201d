#include "host/data/versioning/engine.h"
#include "host/data/versioning/messages.h"
#include "host/data/where_clause.h"

namespace kessaline {
namespace {

/// The newest state that both see.
int64_t CommonAncestor(Connection& connection, int64_t a, int64_t b) {
    const auto seen = [](int64_t state) {
        return Format("SELECT l.state_id FROM brv.state_lineages l JOIN brv.states s ON l.lineage_name = "
                      "s.lineage_name AND l.state_id <= s.id WHERE s.id = {}",
                      state);
    };
    return connection.Run(Format("SELECT max(state_id) FROM ({} INTERSECT {}) AS shared", seen(a), seen(b)))
        .Integer(0, 0);
}

bool IsAncestor(Connection& connection, int64_t ancestor, int64_t state) {
    return CommonAncestor(connection, ancestor, state) == ancestor;
}

/// Values are compared by their stored form, so that types without an equality compare too: a shape by its bytes,
/// anything else by its text. Each value's form is computed once a row, in the subquery "v", as c_<n>, e_<n>, t_<n>.
String Form(const Registration& table, StringView side, size_t column) {
    const bool shape =
        ContainsNoCase(table.types[column], "geometry") || ContainsNoCase(table.types[column], "geography");
    return Format("{}.{}::{}", side, table.columns[column], shape ? "bytea" : "text");
}

String ComparedForms(const Registration& table) {
    StringArray forms;
    for (size_t column = 0; column < table.columns.size(); ++column) {
        if (table.columns[column] == table.idColumn)
            continue;
        for (StringView side : {"c", "e", "t"})
            forms.push_back(Format("{} AS {}_{}", Form(table, side, column), side, column));
    }
    // OFFSET 0 keeps the planner from folding the forms back into every comparison that uses them.
    return forms.empty() ? "SELECT" : Format("SELECT {} OFFSET 0", Join(forms, ", "));
}

/// Whether the value of field `column` differs between two sides ("c" the common state, "e", "t").
String Differs(StringView a, StringView b, size_t column) {
    return Format("v.{0}_{2} IS DISTINCT FROM v.{1}_{2}", a, b, column);
}

/// The fields, by stored name, for which `test` holds; as a text array.
String FieldsWhere(const Registration& table, const std::function<String(size_t)>& test) {
    StringArray cases;
    for (size_t column = 0; column < table.columns.size(); ++column) {
        if (table.columns[column] != table.idColumn)
            cases.push_back(Format("CASE WHEN {} THEN {} END", test(column), QuoteLiteral(table.names[column])));
    }
    return cases.empty() ? "'{}'::text[]" : Format("array_remove(ARRAY[{}]::text[], NULL)", Join(cases, ", "));
}

/// A user who may only read a table that both versions changed cannot reconcile them, whatever the versions allow.
void RequireMayWrite(Connection& connection, const Registration& table, const VersionInfo& editVersion) {
    if (connection
            .Run("SELECT has_table_privilege($1, 'INSERT') AND has_table_privilege($2, 'INSERT')",
                 {table.adds.Sql(), table.deletes.Sql()})
            .Boolean(0, 0))
        return;
    throw Error(Message{msg::NotEditable.id,
                        Format("The version {} cannot be reconciled: the user of this connection may only read {}, "
                               "which both versions changed. The table's owner can grant the right to change it "
                               "(Change Privileges), or connect as a user who has it.",
                               editVersion.QualifiedName(), table.table.Text())},
                E_ACCESSDENIED);
}

/// The versioned table, as "schema.table", whose rows moving `version` to `state` would change and that the user may
/// not edit, as the catalogue's rules judge it: none for the version's owner and the administrator. A catalogue made
/// before the rules knew of it judges nothing until it is upgraded.
std::optional<String> UnwritableChange(Connection& connection, const VersionInfo& version, int64_t state) {
    if (state == version.stateId ||
        connection.Run("SELECT to_regprocedure('brv.unwritable_change(bigint, bigint, name)') IS NULL").Boolean(0, 0))
        return std::nullopt;
    const SqlResult found =
        connection.Run("SELECT CASE WHEN brv.administers() OR lower($1) = lower(current_user) THEN NULL "
                       "ELSE brv.unwritable_change($2, $3, current_user) END",
                       {version.owner, std::to_string(version.stateId), std::to_string(state)});
    if (found.IsNull(0, 0))
        return std::nullopt;
    return found.Text(0, 0);
}

/// Refuses to post `edit` to `target` where the post would change a table there that the user may not edit.
void RequireMayPost(Connection& connection, const VersionInfo& edit, const VersionInfo& target, int64_t state) {
    if (const std::optional<String> table = UnwritableChange(connection, target, state))
        throw Error(msg::PostNeedsEditing(edit.QualifiedName(), target.QualifiedName(), *table), E_ACCESSDENIED);
}

/// The states that a reconcile of one table reads: the newest that both versions see and those of the two versions;
/// the state that it writes; and, as arrays for SQL, the states that each version sees since the common one: those
/// that its changes are in.
struct ReconciledStates {
    int64_t common, edit, target, merged;
    String editSince, targetSince;
};

/// The states that `state` sees since the common one. A child state is newer than its parent, so these are newer than
/// every state that both sides see.
String StatesSince(int64_t common, int64_t state) {
    return Format("SELECT l.state_id FROM brv.state_lineages l JOIN brv.states s ON l.lineage_name = s.lineage_name "
                  "AND l.state_id <= s.id AND l.state_id > {} WHERE s.id = {}",
                  common, state);
}

/// The states of StatesSince as an array literal, read once for every table that the reconcile reads, so that the
/// server plans each statement by the states themselves.
String StatesSinceArray(Connection& connection, int64_t common, int64_t state) {
    return QuoteLiteral(connection.Run(Format("SELECT ARRAY({})::text", StatesSince(common, state))).Text(0, 0)) +
           "::int8[]";
}

/// Gathers the statistics of a table of ours that the statements after it are planned by, from a sample of 3,000 rows
/// rather than the default's 30,000: enough to tell its unique ids and its few states and actions, at a fifth of the
/// time.
void AnalyzeSample(Connection& connection, StringView table) {
    connection.Run("SET LOCAL default_statistics_target = 10");
    connection.Run(Format("ANALYZE {}", table));
    connection.Run("SET LOCAL default_statistics_target TO DEFAULT");
}

/// Notes in touched_states the state of the row version that the common state and each side see, of the rows that
/// the edit version changed since the common state, with whether only the edit version changed it (edit_only), and in
/// changed_by_both those that the target changed too: narrow rows of ids and states alone. Whether there is any: a
/// table that the edit version did not change is read no further, as the target's changes are already the target's.
///
/// Only the changes of the two sides' states since the common one are read, each once, however long the history
/// before them. A state sees one version of a row at most, and deletes only a version that it sees. So the version
/// that a side deleted, other than one that its own states added, is the common state's; and a row of the common
/// state that a side changed is one that it deleted, as an update deletes the version that it replaces. Of the
/// versions that a side's states added, the one that it sees is the newest, unless its states deleted that one too,
/// since a state adds a version of a row only where it sees none. What a side sees is that version, or else the
/// common state's, unless it deleted that. The changes of each row that the edit version changed, tagged by kind,
/// meet in a hash by its id, for each side apart: those of the target, of rows that the edit version left alone, are
/// not gathered.
bool FindChangedStates(Connection& connection, const Registration& table, const ReconciledStates& states) {
    // Of a side's states, for each row: the newest version that they added and kept, and the common state's that
    // they deleted. Its changes are the versions that they added (kind 1), and those that they deleted, their own (2)
    // or the common state's (3).
    const auto sideStates = [&](StringView since, StringView side, StringView among) {
        const auto kind = [](int number) { return Format("max(state_id) FILTER (WHERE kind = {})", number); };
        return Format("SELECT objectid, nullif({0}, {1}) AS {2}_kept, {3} AS {2}_deleted FROM (SELECT {4} AS "
                      "objectid, state_id, 1 AS kind FROM {5} WHERE state_id = ANY({7}) UNION ALL SELECT objectid, "
                      "state_id, CASE WHEN state_id = ANY({7}) THEN 2 ELSE 3 END FROM {6} WHERE deleted_at = "
                      "ANY({7})) AS v{8} GROUP BY objectid",
                      kind(1), kind(2), side, kind(3), table.idColumn, table.adds.Sql(), table.deletes.Sql(), since,
                      among);
    };
    const auto seen = [](StringView side) {
        return Format("coalesce({0}_kept, CASE WHEN {0}_deleted IS NULL THEN c_state END)", side);
    };
    connection.Run("DROP TABLE IF EXISTS touched_states, changed_by_both, touched_rows, reconciled");
    // Its hashes and sort, of narrow rows, go in batches on disk past a megabyte each, in about the same time, where
    // the server's work_mem held them in the backend at once.
    connection.Run("SET LOCAL work_mem = '1MB'");
    connection.Run(Format(
        "CREATE TEMP TABLE touched_states ON COMMIT DROP AS WITH e AS ({}), t AS ({}) SELECT *, t_state IS NOT "
        "DISTINCT FROM c_state AS edit_only FROM (SELECT objectid, c_state, {} AS e_state, {} AS t_state FROM (SELECT "
        "*, coalesce(e_deleted, t_deleted) AS c_state FROM e LEFT JOIN t USING (objectid)) AS c) AS s WHERE e_state "
        "IS DISTINCT FROM c_state ORDER BY objectid",
        sideStates(states.editSince, "e", ""),
        sideStates(states.targetSince, "t", " WHERE objectid IN (SELECT objectid FROM e)"), seen("e"), seen("t")));
    connection.Run("SET LOCAL work_mem TO DEFAULT");
    if (!connection.Run("SELECT EXISTS (SELECT FROM touched_states)").Boolean(0, 0))
        return false;
    AnalyzeSample(connection, "touched_states");
    connection.Run("CREATE TEMP TABLE changed_by_both ON COMMIT DROP AS SELECT * FROM touched_states WHERE NOT "
                   "edit_only");
    AnalyzeSample(connection, "changed_by_both");
    return true;
}

/// Copies T's own versions of the rows whose values the reconcile reads, those that both sides changed and those
/// whose edit version is T's, into touched_rows, which is read for every state that is compared in place of the
/// table; gives it as a registration of the table. They are found by the table's key, a few among many.
Registration CopyTouchedRows(Connection& connection, const Registration& table) {
    Registration touchedRows = table;
    touchedRows.table = {"pg_temp", "touched_rows"};
    touchedRows.holdsOnlyWanted = true;
    connection.Run(Format("CREATE TEMP TABLE touched_rows ON COMMIT DROP AS SELECT {} FROM {} WHERE {} = "
                          "ANY(ARRAY(SELECT objectid FROM changed_by_both UNION SELECT objectid FROM touched_states "
                          "WHERE e_state = 0))",
                          Join(table.columns, ", "), table.table.Sql(), table.idColumn));
    return touchedRows;
}

/// The rows of changed_by_both, each with the fields that each side changed, those that both changed to different
/// values, and whether the two sides hold it alike. Each side's row version is the one that its state names, T's or
/// one that a state added.
String ComparedRows(const Registration& table, const Registration& touchedRows) {
    // Rows that both sides hold alike, whatever the common state held, or both deleted, are where the sides agree.
    StringArray differences;
    for (size_t column = 0; column < table.columns.size(); ++column) {
        if (table.columns[column] != table.idColumn)
            differences.push_back(Differs("e", "t", column));
    }
    const String alike = Format("(e.state_id IS NULL) = (t.state_id IS NULL){}",
                                differences.empty() ? String() : Format(" AND NOT ({})", Join(differences, " OR ")));
    const String rowVersions =
        Format("(SELECT {}, 0::int8 AS state_id FROM {}) UNION ALL (SELECT {}, state_id FROM {})",
               Join(table.columns, ", "), touchedRows.table.Sql(), table.AddedColumns(), table.adds.Sql());
    return Format(
        "SELECT s.objectid, s.c_state, s.e_state, s.t_state, {1} AS e_fields, {2} AS t_fields, {3} AS both_fields, "
        "{6} AS alike FROM changed_by_both AS s LEFT JOIN ({0}) AS c ON c.{4} = s.objectid AND c.state_id = s.c_state "
        "LEFT JOIN ({0}) AS e ON e.{4} = s.objectid AND e.state_id = s.e_state LEFT JOIN ({0}) AS t ON t.{4} = "
        "s.objectid AND t.state_id = s.t_state CROSS JOIN LATERAL ({5}) AS v",
        rowVersions, FieldsWhere(table, [](size_t column) { return Differs("e", "c", column); }),
        FieldsWhere(table, [](size_t column) { return Differs("t", "c", column); }),
        FieldsWhere(table,
                    [](size_t column) {
                        return Format("{} AND {} AND {}", Differs("e", "c", column), Differs("t", "c", column),
                                      Differs("e", "t", column));
                    }),
        table.idColumn, ComparedForms(table), alike);
}

/// Notes in reconciled what each row that both sides changed becomes, its action: the edit version's row, a merge of
/// both, or the target's; and whether it is a conflict. A change of filtered fields alone is no change. A row that
/// only the edit version changed becomes its row (see c_written).
void ChooseActions(Connection& connection, const Registration& table, const Registration& touchedRows,
                   const ReconcileOptions& options) {
    std::vector<String> filters;
    for (const String& filter : table.filters)
        filters.push_back(QuoteLiteral(filter));
    const String filterArray = Format("ARRAY[{}]::text[]", Join(filters, ", "));
    const auto unfiltered = [&](StringView fields) {
        return Format("cardinality(ARRAY(SELECT unnest({}) EXCEPT SELECT unnest({})))", fields, filterArray);
    };
    const String editChanged = Format("(e_state IS NULL OR {} > 0)", unfiltered("e_fields"));
    const String targetChanged = Format("(t_state IS NULL OR {} > 0)", unfiltered("t_fields"));
    const String bothPresent = "e_state IS NOT NULL AND t_state IS NOT NULL";
    const String conflict =
        Format("e_state IS DISTINCT FROM c_state AND t_state IS DISTINCT FROM c_state AND NOT alike AND {} AND {} "
               "AND ({})",
               editChanged, targetChanged,
               options.byAttribute ? Format("NOT ({}) OR {} > 0", bothPresent, unfiltered("both_fields")) : "true");
    const String conflictAction = options.byAttribute ? Format("CASE WHEN {} THEN 'merge' ELSE {} END", bothPresent,
                                                               options.favourEditVersion ? "'edit'" : "'target'")
                                  : options.favourEditVersion ? "'edit'"
                                                              : "'target'";
    connection.Run(Format("CREATE TEMP TABLE reconciled ON COMMIT DROP AS SELECT j.*, CASE "
                          "WHEN alike THEN 'target' "
                          "WHEN conflict THEN {2} "
                          // A side that deleted the row wins over one that changed only filtered fields.
                          "WHEN NOT ({3}) THEN CASE WHEN {4} THEN 'edit' ELSE 'target' END "
                          "ELSE 'merge' END AS action FROM (SELECT r.*, ({1}) AS conflict FROM ({0}) AS r OFFSET 0) "
                          "AS j",
                          ComparedRows(table, touchedRows), conflict, conflictAction, bothPresent, editChanged));
    // The statements that follow choose rows by these columns, and join them by the others; the lists of fields
    // are only copied.
    AnalyzeSample(connection, "reconciled (objectid, c_state, e_state, t_state, conflict, action)");
}

/// The rows that the merged state takes from the edit version or from both, with their actions: those of reconciled,
/// and the rows that only the edit version changed, which become its rows.
constexpr StringView c_written =
    "SELECT objectid, e_state, t_state, action FROM reconciled UNION ALL SELECT objectid, e_state, t_state, 'edit' "
    "FROM touched_states WHERE edit_only";

/// Whether the reconcile writes anything: rows that only the target changed are seen through its state, so that a
/// user who may only read the table reconciles it.
bool WritesAnything(Connection& connection) {
    return connection
        .Run("SELECT EXISTS (SELECT FROM touched_states WHERE edit_only) OR EXISTS "
             "(SELECT FROM reconciled WHERE action <> 'target' OR NOT alike)")
        .Boolean(0, 0);
}

/// Writes into the merged state what the actions of c_written ask: T's row versions that the edit version's rows
/// replace are deleted there, and the edit version's rows and the merged ones are added. Each table is written in the
/// order of the rows' ids, which its key, by state and id, takes at its end without a search from its root: the order
/// in which touched_states holds them, read as it lies, where each statement sorted them again.
void WriteMergedRows(Connection& connection, const Registration& table, const Registration& touchedRows,
                     const ReconciledStates& states, const ReconcileOptions& options) {
    const String& id = table.idColumn;
    const String mergedText = std::to_string(states.merged);
    connection.Run(Format("INSERT INTO {} (objectid, state_id, deleted_at) SELECT objectid, t_state, {} FROM ({}) AS "
                          "w WHERE action IN ('edit', 'merge') AND t_state IS NOT NULL",
                          table.deletes.Sql(), mergedText, c_written));
    StringArray columns, fromEdit, values;
    for (size_t index = 0; index < table.columns.size(); ++index) {
        const String& column = table.columns[index];
        const auto changed = [&](StringView side) {
            return Format("{} IS DISTINCT FROM {}", Form(table, side, index), Form(table, "c", index));
        };
        columns.push_back(column);
        fromEdit.push_back("e." + column);
        values.push_back(column == id
                             ? "t." + column
                             : Format("CASE WHEN {} AND (NOT {} OR {}) THEN e.{} ELSE t.{} END", changed("e"),
                                      changed("t"), options.favourEditVersion ? "true" : "false", column, column));
    }
    // The edit version's own version of a row is the one that its state names: T's, or one that a state added.
    const String columnList = Join(columns, ", ");
    connection.Run(Format("INSERT INTO {0} ({1}, state_id) SELECT {2}, {3} FROM ({6}) AS x JOIN {4} AS e ON e.{5} = "
                          "x.objectid WHERE x.action = 'edit' AND x.e_state = 0 ORDER BY e.{5}",
                          table.adds.Sql(), columnList, Join(fromEdit, ", "), mergedText, touchedRows.table.Sql(), id,
                          c_written));
    // The edit version's state differs from the common one's where its row wins, so it is one of the states since:
    // its rows are the versions that its states added and kept, those that touched_states names, but those of the
    // rows that both sides changed and that do not become its own. They are read by their states through the
    // table's key, since the table holds every version of the whole history, and matched with touched_states by
    // hashes alone: the table's statistics may not know those states yet, as it is analysed only once it has grown by
    // a tenth, and the server, taking them for empty, would otherwise compare every row that they added with every
    // one that touched_states or reconciled names.
    connection.Run("SET LOCAL enable_nestloop = off");
    connection.Run(Format("INSERT INTO {0} ({1}, state_id) SELECT {2}, {3} FROM touched_states s JOIN {0} AS e ON "
                          "e.state_id = s.e_state AND e.{4} = s.objectid WHERE s.e_state = ANY({5}) AND e.state_id = "
                          "ANY({5}) AND NOT EXISTS (SELECT FROM reconciled x WHERE x.objectid = s.objectid AND "
                          "x.action <> 'edit')",
                          table.adds.Sql(), columnList, Join(fromEdit, ", "), mergedText, id, states.editSince));
    connection.Run("SET LOCAL enable_nestloop TO DEFAULT");
    // A row that both sides hold may be one that the common state lacks: one that both brought back after it was
    // deleted there, as reconciles in favour of an update bring it back. Its merge takes each value that one side
    // holds and the other has not.
    constexpr StringView merging = "SELECT objectid FROM reconciled WHERE action = 'merge'";
    // The server would read every side's versions of the touched rows before it found that none is merged.
    if (!connection.Run(Format("SELECT EXISTS ({})", merging)).Boolean(0, 0))
        return;
    connection.Run(Format("INSERT INTO {0} ({1}, state_id) SELECT {2}, {3} FROM reconciled x JOIN ({4}) AS e ON "
                          "e.{7} = x.objectid JOIN ({5}) AS t ON t.{7} = x.objectid LEFT JOIN ({6}) AS c ON c.{7} = "
                          "x.objectid WHERE x.action = 'merge'",
                          table.adds.Sql(), columnList, Join(values, ", "), mergedText,
                          touchedRows.VisibleRows(std::to_string(states.edit), merging),
                          touchedRows.VisibleRows(std::to_string(states.target), merging),
                          touchedRows.VisibleRows(std::to_string(states.common), merging), id));
}

/// Records the conflicts of reconciled, in the merged state, with the fields of each and the side that it favoured.
void NoteConflicts(Connection& connection, const Registration& table, const ReconciledStates& states,
                   const VersionInfo& editVersion, const VersionInfo& targetVersion, const ReconcileOptions& options) {
    connection.Run(
        "INSERT INTO brv.conflicts (version_id, target_id, regid, objectid, kind, fields, favoured, state_id) "
        "SELECT $1, $2, $3, objectid, CASE WHEN e_state IS NULL THEN 'delete-update' WHEN t_state IS NULL THEN "
        "'update-delete' ELSE 'update-update' END, CASE WHEN $6 THEN both_fields ELSE e_fields END, $4, $5 "
        "FROM reconciled WHERE conflict",
        {std::to_string(editVersion.id), std::to_string(targetVersion.id), std::to_string(table.regid),
         options.favourEditVersion ? "edit" : "target", std::to_string(states.merged),
         options.byAttribute ? "true" : "false"});
}

/// Reconciles one table: writes into the merged state what the edit version brings, and notes the conflicts.
int64_t ReconcileTable(Connection& connection, const Registration& table, const ReconciledStates& states,
                       const VersionInfo& editVersion, const VersionInfo& targetVersion,
                       const ReconcileOptions& options) {
    if (!FindChangedStates(connection, table, states))
        return 0;
    const Registration touchedRows = CopyTouchedRows(connection, table);
    ChooseActions(connection, table, touchedRows, options);
    const int64_t conflicts = connection.Run("SELECT count(*) FROM reconciled WHERE conflict").Integer(0, 0);
    if ((conflicts > 0 && options.abortIfConflicts) || !WritesAnything(connection))
        return conflicts;
    RequireMayWrite(connection, table, editVersion);
    WriteMergedRows(connection, table, touchedRows, states, options);
    AnalyzeGrownDeltas(connection, table, true);
    if (conflicts > 0)
        NoteConflicts(connection, table, states, editVersion, targetVersion, options);
    return conflicts;
}

}  // namespace

ReconcileOutcome VersionEngine::Reconcile(StringView editName, StringView targetName, const ReconcileOptions& options) {
    return InWrites([&](Connection& connection, bool shared) {
        VersionInfo edit = RequireVersion(connection, editName), target = RequireVersion(connection, targetName);
        if (shared && options.abortIfConflicts)
            connection.Run("SAVEPOINT reconcile");
        if (edit.id == target.id)
            throw Error(msg::VersionNotFound(target.QualifiedName()).With("A version is not reconciled with itself."));
        if (options.post) {
            LockVersions(connection, {&edit, &target}, true);
        } else {
            LockVersions(connection, {&edit}, true);
            // The target only has to stay, not to stand still: its state is read once, and states never change.
            const SqlResult locked = connection.Run("SELECT state_id FROM brv.versions WHERE id = $1 FOR KEY SHARE",
                                                    {std::to_string(target.id)});
            if (locked.RowCount() == 0)
                throw Error(msg::VersionNotFound(target.QualifiedName()));
            target.stateId = locked.Integer(0, 0);
        }

        ReconcileOutcome outcome;
        const int64_t common = CommonAncestor(connection, edit.stateId, target.stateId);
        int64_t result = edit.stateId;
        if (common != target.stateId) {
            // With nothing of its own, the edit version simply takes the target's state.
            result = common == edit.stateId ? target.stateId : NewChildState(connection, target.stateId, edit.id);
            if (result != target.stateId) {
                const ReconciledStates states{common,
                                              edit.stateId,
                                              target.stateId,
                                              result,
                                              StatesSinceArray(connection, common, edit.stateId),
                                              StatesSinceArray(connection, common, target.stateId)};
                // The server's own work_mem bounds the hashes of the touched rows, as it bounds their sorts: past it
                // they go in batches on disk, at the same speed here, where twice as much for hashes, the server's
                // default, held the backend 5 MiB higher at 50,000 rows a side, and a quarter of a gigabyte grew
                // with the rows that both versions changed.
                connection.Run("SET LOCAL hash_mem_multiplier = 1");
                // The pages of the tables of the changes go to the system's cache of files past the server's least
                // buffers of the session's own, rather than filling 8 MiB of them in the backend, where the session
                // has used no temporary table yet, as only then may it change their number.
                connection.Run("DO $$ BEGIN PERFORM set_config('temp_buffers', '800kB', true); EXCEPTION WHEN "
                               "invalid_parameter_value THEN NULL; END $$");
                for (const Registration& table : Registrations(connection)) {
                    RequireReadable(connection, table, "reconciling reads every versioned table of the geodatabase");
                    outcome.conflicts += ReconcileTable(connection, table, states, edit, target, options);
                }
                connection.Run("SET LOCAL hash_mem_multiplier TO DEFAULT");
            }
        }
        if (outcome.conflicts > 0 && options.abortIfConflicts) {
            connection.Run(shared ? "ROLLBACK TO SAVEPOINT reconcile" : "ROLLBACK");
            outcome.aborted = true;
            if (!shared)
                connection.Run("BEGIN");
            return outcome;
        }
        if (const std::optional<String> table = UnwritableChange(connection, edit, result))
            throw Error(msg::ReconcileFailed(edit.QualifiedName())
                            .With(Format("The user of this connection may not edit {}, whose rows the reconcile would "
                                         "change in it. Its owner can reconcile it, or the table's owner grant the "
                                         "right to change the table (Change Privileges).",
                                         *table)),
                        E_ACCESSDENIED);
        if (options.post)
            RequireMayPost(connection, edit, target, result);
        connection.Run("UPDATE brv.versions SET state_id = $2, reconciled_target = $3, reconciled_state = $4 "
                       "WHERE id = $1",
                       {std::to_string(edit.id), std::to_string(result), std::to_string(target.id),
                        std::to_string(target.stateId)});
        if (options.post) {
            connection.Run("UPDATE brv.versions SET state_id = $2 WHERE id = $1",
                           {std::to_string(target.id), std::to_string(result)});
            if (target.IsDefault()) {
                ArchiveMove(connection, target.stateId, result);
                MoveEditsToBase(connection);
            }
        }
        return outcome;
    });
}

std::vector<int64_t> VersionEngine::RowsChangedBetween(const RelationName& table, int64_t from, int64_t to) {
    const ConnectionPtr connection = m_connect();
    const std::optional<Registration> registration = FindRegistration(*connection, table);
    if (!registration)
        throw Error(msg::ObjectNotVersioned(table.Text()));
    const int64_t common = CommonAncestor(*connection, from, to);
    const String since = Format("SELECT l.state_id FROM brv.state_lineages l JOIN brv.states s ON l.lineage_name = "
                                "s.lineage_name AND l.state_id <= s.id AND l.state_id > $1 WHERE s.id IN ($2, $3)");
    // A row that a state added and another deleted comes twice, which is found here faster than the server would.
    const SqlResult rows = connection->Run(
        Format("SELECT {0} FROM {1} WHERE state_id IN ({3}) UNION ALL SELECT objectid FROM {2} WHERE deleted_at IN "
               "({3})",
               registration->idColumn, registration->adds.Sql(), registration->deletes.Sql(), since),
        {std::to_string(common), std::to_string(from), std::to_string(to)});
    std::vector<int64_t> ids;
    ids.reserve(rows.RowCount());
    for (int row = 0; row < rows.RowCount(); ++row)
        ids.push_back(rows.Integer(row, 0));
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    return ids;
}

void VersionEngine::Post(StringView editName, StringView targetName) {
    InWrites([&](Connection& connection, bool) {
        VersionInfo edit = RequireVersion(connection, editName), target = RequireVersion(connection, targetName);
        LockVersions(connection, {&edit, &target}, true);
        if (!IsAncestor(connection, target.stateId, edit.stateId))
            throw Error(msg::NotReconciled(target.QualifiedName()));
        RequireMayPost(connection, edit, target, edit.stateId);
        connection.Run("UPDATE brv.versions SET state_id = $2 WHERE id = $1",
                       {std::to_string(target.id), std::to_string(edit.stateId)});
        if (target.IsDefault()) {
            ArchiveMove(connection, target.stateId, edit.stateId);
            MoveEditsToBase(connection);
        }
    });
}

}  // namespace kessaline
