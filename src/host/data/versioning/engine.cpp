/*
 * Keeps many versions of a PostgreSQL database's tables side by side. A version points at a state,
 * and a state sees the rows of itself and its ancestors, which its lineage lists. A registered
 * table has two companions, a and d with its number, for the rows that states add and delete;
 * `VisibleRows` joins the three into what one state sees. An edit locks its version, moves it to a
 * new child state and is kept or undone when its last share ends. Registering makes the
 * companions, and unregistering folds what DEFAULT sees back into the table.
 */
#include "host/data/versioning/engine.h"

#include "host/data/versioning/messages.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

// `VersionOfRow` reads these by position, so the two change together: column 4 is the state and
// column 7 the creation time, as text for `DateTime::Parse`.
constexpr const char* c_versionColumns =
    "id, owner, name, parent_id, state_id, access, description, created::text, reconciled_target, reconciled_state";
constexpr size_t c_maxVersionName = 62;

// Needs a row selected with c_versionColumns. The parent and the reconciled target and state stay
// empty where the row has null, and a creation time that cannot be parsed becomes a default
// DateTime.
VersionInfo VersionOfRow(const SqlResult& rows, int row) {
    VersionInfo version{.id = static_cast<int>(rows.Integer(row, 0)),
                        .owner = rows.Text(row, 1),
                        .name = rows.Text(row, 2),
                        .stateId = rows.Integer(row, 4),
                        .access = static_cast<VersionAccess>(rows.Integer(row, 5)),
                        .description = rows.Text(row, 6),
                        .created = DateTime::Parse(rows.Cell(row, 7)).value_or(DateTime())};
    if (!rows.IsNull(row, 3))
        version.parentId = static_cast<int>(rows.Integer(row, 3));
    if (!rows.IsNull(row, 8))
        version.reconciledTarget = static_cast<int>(rows.Integer(row, 8));
    if (!rows.IsNull(row, 9))
        version.reconciledState = rows.Integer(row, 9);
    return version;
}

String CurrentUser(Connection& connection) {
    // The role in effect, which SET ROLE changes, and not the one that logged in.
    return connection.Run("SELECT current_user").Text(0, 0);
}

/// The administrator of the geodatabase sees and may change every version.
bool IsAdministrator(StringView user) {
    // Judged by name alone, in any case. A superuser of another name does not count as the
    // administrator here.
    return EqualsNoCase(user, c_defaultVersionOwner);
}

// Any access but Private lets others see the version; a private one is for its owner and the
// administrator.
bool MaySee(const VersionInfo& version, StringView user) {
    return version.access != VersionAccess::Private || EqualsNoCase(version.owner, user) || IsAdministrator(user);
}

// Stricter than `MaySee`: others may edit a version if it is Public, and may at most look at it
// otherwise.
bool MayEdit(const VersionInfo& version, StringView user) {
    return version.access == VersionAccess::Public || EqualsNoCase(version.owner, user) || IsAdministrator(user);
}

// Guards the renaming, describing, sharing and deleting of a version. Its access plays no part, so
// another's Public version can be edited but not renamed or deleted.
bool MayChange(const VersionInfo& version, StringView user) {
    return EqualsNoCase(version.owner, user) || IsAdministrator(user);
}

void RequireCatalogue(Connection& connection, const String& path) {
    if (!HasVersioningCatalogue(connection))
        throw Error(msg::NoVersioningCatalogue(path));
}

// Finds a version by its name, qualified or not. A version that the user may not see gives the
// same empty result as one that does not exist, so callers cannot tell the two apart.
std::optional<VersionInfo> LookUp(Connection& connection, StringView name) {
    const String user = CurrentUser(connection);
    // Split at the last dot, since `CheckNewName` bars dots from version names but an owner may
    // have them: a.b.plan is the version plan of the owner a.b.
    const size_t dot = name.rfind('.');
    std::vector<std::pair<String, String>> candidates;
    // A bare name is tried as the user's own first and then as the default owner's. For a user
    // anna, DEFAULT is looked up as anna.DEFAULT and then as brv.DEFAULT, while plan stops after
    // anna.plan.
    if (dot != StringView::npos)
        candidates.emplace_back(name.substr(0, dot), name.substr(dot + 1));
    else
        candidates = {{user, String(name)}, {String(c_defaultVersionOwner), String(name)}};
    for (const auto& [owner, own] : candidates) {
        // Both sides are lowered, so the case of owner and name does not matter. The checks for
        // names in use compare the same way, which keeps a match here unique.
        const SqlResult rows =
            connection.Run(Format("SELECT {} FROM brv.versions WHERE lower(owner) = lower($1) AND lower(name) = "
                                  "lower($2)",
                                  c_versionColumns),
                           {owner, own});
        // A hidden version counts as no match, and the search goes on to the next candidate where
        // there is one.
        if (rows.RowCount() > 0 && MaySee(VersionOfRow(rows, 0), user))
            return VersionOfRow(rows, 0);
        // Unqualified, only DEFAULT is brv's.
        if (dot == StringView::npos && !EqualsNoCase(own, c_defaultVersionName))
            break;
    }
    return std::nullopt;
}

void CheckNewName(StringView name) {
    // A name must have no blanks at its ends and must not be empty. Dots are refused because
    // `LookUp` takes what stands before the last one for the owner.
    const bool valid = !Trim(name).empty() && Trim(name) == name && name.size() <= c_maxVersionName &&
                       name.find_first_of(".'\";") == StringView::npos;
    if (!valid)
        throw Error(msg::BadVersionName(String(name)));
}

/// The states that a state sees: its own and its ancestors'.
String SeenStates(StringView stateSql) {
    // A lineage is shared by a chain of states, so it may also list later ones; the test on the id
    // cuts those off. In a lineage of 0, 3, 5 and 9, state 5 sees 0, 3 and 5. This holds because a
    // child's id is higher than its parent's. `stateSql` goes in as it stands, so it must be a
    // number or a subquery in parentheses.
    return Format("SELECT l.state_id FROM brv.state_lineages l JOIN brv.states s ON l.lineage_name = s.lineage_name "
                  "AND l.state_id <= s.id WHERE s.id = {}",
                  stateSql);
}

/// Who holds the lock on a version's row, as far as the server can tell.
String LockHolder(Connection& connection, int versionId) {
    // A row's xmax holds the transaction that locked it, which is matched with the sessions'
    // running transactions. Nothing matches once the holder has ended or when xmax stands for
    // several lockers, and then the answer stays general.
    const SqlResult holder =
        connection.Run("SELECT a.usename || ' (process ' || a.pid || ')' FROM brv.versions v JOIN pg_stat_activity a "
                       "ON a.backend_xid = v.xmax WHERE v.id = $1",
                       {std::to_string(versionId)});
    return holder.RowCount() > 0 ? holder.Text(0, 0) : "another session";
}

// The three lists run side by side: the same index gives one column's quoted name, its plain name
// and its type.
struct Columns {
    StringArray quoted, names, types;
};

/// The columns of a table; refuses one that the database computes. Tables are found by their names, not cast to
/// regclass, which refuses those in the schemas of other users that this one may not use.
Columns ColumnsOf(Connection& connection, const RelationName& table) {
    // Dropped columns stay in pg_attribute and system columns have numbers below 1, so both are
    // filtered out. A table that is not found gives empty lists, not an error.
    const SqlResult rows = connection.Run(
        "SELECT attname, attname, format_type(atttypid, atttypmod), attgenerated <> '' FROM pg_attribute WHERE "
        "attrelid = (SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 "
        "AND c.relname = $2) AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
        {table.schema, table.name});
    Columns columns;
    for (int row = 0; row < rows.RowCount(); ++row) {
        if (rows.Boolean(row, 3))
            throw Error(Format("{} has a column that the database computes, so it cannot be registered as versioned.",
                               table.Text()));
        // The quoted form goes into SQL text, the plain one is compared with names that users or
        // the catalogue give.
        columns.quoted.push_back(QuoteIdentifier(rows.Cell(row, 0)));
        columns.names.push_back(rows.Text(row, 1));
        columns.types.push_back(rows.Text(row, 2));
    }
    return columns;
}

/// Gives the shape columns of a table that is ours the domain brv.delta_shape, where the geodatabase has it, so that
/// other programs do not list the table as a layer of the user's.
void HideShapesOf(Connection& connection, const RelationName& table) {
    // to_regtype gives null for a type that does not exist, where a cast would fail and abort the
    // transaction.
    if (connection.Run("SELECT to_regtype('brv.delta_shape')").IsNull(0, 0))
        return;
    // Where the database has no geometry type, to_regtype gives null, the comparison matches no
    // column and nothing is altered.
    const SqlResult shapes =
        connection.Run("SELECT quote_ident(attname) FROM pg_attribute WHERE attrelid = $1::regclass AND atttypid = "
                       "to_regtype('geometry') AND attnum > 0 AND NOT attisdropped",
                       {table.Sql()});
    for (int row = 0; row < shapes.RowCount(); ++row)
        connection.Run(Format("ALTER TABLE {} ALTER COLUMN {} TYPE brv.delta_shape", table.Sql(), shapes.Text(row, 0)));
}

// Builds the whole description of a versioned table from a row of c_registrationQuery. The columns
// take a query of their own, so a list of registrations costs one more query for each table.
Registration RegistrationOfRow(Connection& connection, const SqlResult& rows, int row) {
    Registration registration{.regid = static_cast<int>(rows.Integer(row, 0)),
                              .table = {rows.Text(row, 1), rows.Text(row, 2)}};
    // The names of the companion tables follow from the number and are not stored: number 12 in
    // the schema anna gives anna.a12 and anna.d12.
    registration.adds = {registration.table.schema, Format("a{}", registration.regid)};
    registration.deletes = {registration.table.schema, Format("d{}", registration.regid)};
    // Read from the live table each time, so a field added since the table was registered is among
    // them.
    Columns columns = ColumnsOf(connection, registration.table);
    registration.columns = std::move(columns.quoted);
    registration.names = std::move(columns.names);
    registration.types = std::move(columns.types);
    // Quoted like the entries of `columns`, so that the two can be compared as they are, which
    // `IdName` does.
    registration.idColumn = QuoteIdentifier(rows.Text(row, 3));
    // Null and empty both mean no filters, and the list is then left empty without splitting.
    if (!rows.Cell(row, 4).empty())
        registration.filters = Split(rows.Cell(row, 4), ',');
    registration.editsToBase = rows.Boolean(row, 5);
    return registration;
}

// Ends after its FROM, so that callers can add a WHERE or an ORDER BY on the alias r.
// `RegistrationOfRow` reads the columns by position. The subquery gives the first column of the
// primary key, and `RegisterTable` admits just keys of one column.
constexpr const char* c_registrationQuery =
    "SELECT r.regid, r.owner, r.name, (SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = "
    "i.indrelid AND a.attnum = i.indkey[0] WHERE i.indrelid = (SELECT c.oid FROM pg_class c JOIN pg_namespace n ON "
    "n.oid = c.relnamespace WHERE n.nspname = r.owner AND c.relname = r.name) AND i.indisprimary), "
    "array_to_string(r.filters, ','), r.edits_to_base FROM brv.versioned_tables r";

// The prefix goes before each column: with "b." the columns id and name become "b.id, b.name".
String ColumnList(const Registration& registration, StringView prefix) {
    StringArray columns;
    for (const String& column : registration.columns)
        columns.push_back(String(prefix) + column);
    return Join(columns, ", ");
}

// True for the owning role itself, not for its members, which makes it narrower than
// `RequireOwner`. The cast to regclass raises an error for a table that does not exist.
bool IsOwnedByUser(Connection& connection, const RelationName& table) {
    return connection
        .Run("SELECT pg_get_userbyid(relowner) = current_user FROM pg_class WHERE oid = $1::regclass", {table.Sql()})
        .Boolean(0, 0);
}

}  // namespace

// `change` completes the message as a verb phrase, such as "unregister" or "make a versioned view
// of".
void RequireOwner(Connection& connection, const RelationName& table, StringView change) {
    // As the database itself judges who may alter or drop a table: its owner, a member of the owning role, or a
    // superuser.
    const bool owns =
        connection.Run("SELECT pg_has_role(relowner, 'MEMBER') FROM pg_class WHERE oid = $1::regclass", {table.Sql()})
            .Boolean(0, 0);
    if (!owns)
        throw Error(msg::OnlyOwnerMay(change).With(Format("Connect as the owner of {}.", table.Text())),
                    E_ACCESSDENIED);
}

// Reading a version takes all three tables, so the rights must hold for the table, its adds and
// its deletes together. `needs` is the clause that the message puts after "may not read it, and".
void RequireReadable(Connection& connection, const Registration& table, StringView needs) {
    // By number, not by name: naming a table of a schema that the user may not use is itself refused.
    const SqlResult rows = connection.Run(
        "SELECT bool_and(has_schema_privilege(n.oid, 'USAGE') AND has_table_privilege(c.oid, 'SELECT')), "
        "min(pg_get_userbyid(c.relowner)), current_user FROM pg_namespace n JOIN pg_class c ON c.relnamespace = n.oid "
        "WHERE n.nspname = $1 AND c.relname IN ($2, $3, $4)",
        {table.table.schema, table.table.name, table.adds.name, table.deletes.name});
    // With none of the tables found, the aggregate is null. That is let pass here, as it is no
    // question of rights.
    if (rows.IsNull(0, 0) || rows.Boolean(0, 0))
        return;
    throw Error(msg::CannotOpen(table.table.Text())
                    .With(Format("The user {} of this connection may not read it, and {}. Its owner {} can grant the "
                                 "right to view it (Change Privileges), or connect as a user who has it.",
                                 rows.Text(0, 2), needs, rows.Text(0, 1))),
                E_ACCESSDENIED);
}

// Gives the SQL of the rows that a state sees: the table's own rows, marked state 0, and those
// that states added, marked with their state. `among` is what may stand inside IN (...), and
// `idTest` a comparison that directly follows the id column; empty means no restriction. With
// `holdsOnlyWanted` set, the added rows are not tested against `among` again.
String Registration::VisibleRows(StringView stateSql, StringView among, bool inIdOrder, StringView idTest) const {
    // For the id column id, `among` "1, 2" and `idTest` " > 1", `wanted` is " AND id IN (1, 2) AND
    // id > 1" and `deletedTest` is " AND d.objectid > 1". Repeating the test on the deletions lets
    // the server narrow them as well.
    const String tested = idTest.empty() ? "" : Format(" AND {}{}", idColumn, idTest),
                 wanted = (among.empty() ? "" : Format(" AND {} IN ({})", idColumn, among)) + tested,
                 deletedTest = idTest.empty() ? "" : Format(" AND d.objectid{}", idTest);
    // Each half of the union is ordered by itself. The whole is not, so a caller that needs one
    // order has to merge the two.
    const String order = inIdOrder ? Format(" ORDER BY {}", idColumn) : "";
    // The states seen are an array rather than a common table expression, which the server would plan apart from
    // the query around it. T's rows and those that states added are told apart by where they are, so that each
    // part meets only its own deletions.
    const String seen = Format("ARRAY({})", SeenStates(stateSql));
    // A deletion names the row, the state that had added it (0 for the table's own) and the state
    // that deleted it. Say d holds row 7 with state_id 0 and deleted_at 5, and a holds a new row 7
    // of state 5. A state that sees 5 gets the added row; one that does not see 5 still gets the
    // table's.
    return Format("(SELECT {1}, 0::int8 AS state_id FROM {2} AS t WHERE NOT EXISTS (SELECT FROM {4} d WHERE "
                  "d.objectid = t.{5} AND d.state_id = 0 AND d.deleted_at = ANY({0}){10}){9}{7}) "
                  "UNION ALL (SELECT {8}, state_id FROM {3} AS a WHERE state_id = ANY({0}){6} AND NOT EXISTS "
                  "(SELECT FROM {4} d WHERE d.objectid = a.{5} AND d.state_id = a.state_id AND d.deleted_at = "
                  "ANY({0}){10}){7})",
                  seen, Join(columns, ", "), table.Sql(), adds.Sql(), deletes.Sql(), idColumn, wanted, order,
                  AddedColumns(), holdsOnlyWanted ? tested : wanted, deletedTest);
}

namespace {

/// The name of the table's id column, as the catalogue gives it.
String IdName(const Registration& registration) {
    // Needed because `idColumn` is quoted, while pg_stats holds plain names.
    for (size_t column = 0; column < registration.columns.size(); ++column) {
        if (registration.columns[column] == registration.idColumn)
            return registration.names[column];
    }
    // Reached when no column matches; the quoted name is then the best there is.
    return registration.idColumn;
}

}  // namespace

// Refreshes the planner's statistics of the two companion tables once they have outgrown them.
// With `keysOnly` the added rows are analysed by id and state alone, which is cheaper. It must run
// inside a transaction, since its settings are LOCAL.
void AnalyzeGrownDeltas(Connection& connection, const Registration& registration, bool keysOnly) {
    // Found in the catalogue by their names, as RequireReadable finds them. A table of fewer pages than this is
    // planned well enough from its size alone.
    constexpr int c_fewPages = 64;
    // relpages is the size that the server last noted. With 100 pages noted, a table is taken from
    // 111 on, since 100 / 10 is added; with none noted, from 65. Tables that the user may not
    // analyse are left out, as is everything on a standby server. The third column says that the
    // added rows have no statistics yet beyond their keys.
    const SqlResult grown = connection.Run(
        Format("SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname), c.relname = $2, c.relname = $2 AND "
               "NOT EXISTS (SELECT FROM pg_stats p WHERE p.schemaname = n.nspname AND p.tablename = c.relname AND "
               "p.attname NOT IN ($4, 'state_id')) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
               "CROSS JOIN LATERAL (SELECT pg_relation_size(c.oid) / current_setting('block_size')::int8 AS pages) AS "
               "s WHERE n.nspname = $1 AND c.relname IN ($2, $3) AND s.pages > {} AND s.pages > c.relpages + "
               "c.relpages / 10 AND (pg_has_role(c.relowner, 'USAGE') OR pg_has_role((SELECT datdba FROM pg_database "
               "WHERE datname = current_database()), 'USAGE')) AND NOT pg_is_in_recovery()",
               c_fewPages),
        {registration.table.schema, registration.adds.name, registration.deletes.name, IdName(registration)});
    if (grown.RowCount() == 0)
        return;
    // A lower target makes ANALYZE sample fewer rows, so the edit that triggers it is held up
    // less.
    connection.Run("SET LOCAL default_statistics_target = 10");
    for (int row = 0; row < grown.RowCount(); ++row) {
        // The deletions hold nothing but their keys; the added rows are analysed whole until their other columns have
        // statistics.
        const bool keys = keysOnly && !grown.Boolean(row, 2);
        // SKIP_LOCKED passes over a table that another session holds instead of waiting for it.
        // Without a column list the whole table is analysed.
        connection.Run("ANALYZE (SKIP_LOCKED) " + grown.Text(row, 0) +
                       (keys && grown.Boolean(row, 1) ? Format(" ({}, state_id)", registration.idColumn) : ""));
    }
    // Put back at once, since LOCAL would otherwise last for the rest of the caller's transaction.
    connection.Run("SET LOCAL default_statistics_target TO DEFAULT");
}

// Serves the search for deletions by the adding state and the row, which the primary key does not,
// as it starts with deleted_at. Both statements tolerate being run again, so this suits new tables
// and existing ones alike.
void IndexDeletedVersions(Connection& connection, const RelationName& deletes) {
    connection.Run(Format("CREATE INDEX IF NOT EXISTS {} ON {} (state_id, objectid)",
                          QuoteIdentifier(deletes.name + "_state_id_objectid_idx"), deletes.Sql()));
    // The index by row first, of the release before, which every edit of a row wrote beside its earlier deletions.
    connection.Run(
        Format("DROP INDEX IF EXISTS {}", RelationName{deletes.schema, deletes.name + "_objectid_state_id_idx"}.Sql()));
}

// Goes by schema and name, as the companion tables are named after their number. The catalogue is
// tested first because the query fails where brv.versioned_tables does not exist.
bool IsDeletesTable(Connection& connection, const RelationName& table) {
    return HasVersioningCatalogue(connection) &&
           connection
               .Run("SELECT EXISTS (SELECT FROM brv.versioned_tables WHERE owner = $1 AND 'd' || regid = $2)",
                    {table.schema, table.name})
               .Boolean(0, 0);
}

String Registration::AddedColumns() const {
    // The shapes that states added are of the type that hides them from other programs: read as T's, both parts are
    // of one type, so that the server can plan them as one.
    StringArray added;
    // `columns` and `types` share their index. A column shape of type geometry(Point) is read as
    // shape::geometry(Point), other columns as they are.
    for (size_t column = 0; column < columns.size(); ++column)
        added.push_back(ContainsNoCase(types[column], "geometry") ? Format("{}::{}", columns[column], types[column])
                                                                  : columns[column]);
    return Join(added, ", ");
}

// Tells a refused lock from other errors by the id of its message. `LockVersions` and
// `SetConflictFilters` give refusals a message of their own and pass the rest on.
bool IsLockRefused(const Error& error) {
    return error.GetMessage().id == msg::CannotLockSchema.id;
}

// Schema and name must match exactly, case included. The result is empty both for a table that is
// not registered and for a database without the catalogue.
std::optional<Registration> FindRegistration(Connection& connection, const RelationName& table) {
    if (!HasVersioningCatalogue(connection))
        return std::nullopt;
    const SqlResult rows = connection.Run(Format("{} WHERE r.owner = $1 AND r.name = $2", c_registrationQuery),
                                          {table.schema, table.name});
    return rows.RowCount() > 0 ? std::optional(RegistrationOfRow(connection, rows, 0)) : std::nullopt;
}

// Needs the catalogue to exist, as it does not test for it the way `FindRegistration` does.
std::vector<Registration> Registrations(Connection& connection) {
    const SqlResult rows = connection.Run(Format("{} ORDER BY r.regid", c_registrationQuery));
    std::vector<Registration> registrations;
    for (int row = 0; row < rows.RowCount(); ++row)
        registrations.push_back(RegistrationOfRow(connection, rows, row));
    return registrations;
}

// Gives names such as anna.a12 and anna.d12, unquoted. Without the catalogue there are none, and
// the set is empty.
std::set<String> DeltaTables(Connection& connection) {
    std::set<String> tables;
    if (!HasVersioningCatalogue(connection))
        return tables;
    const SqlResult rows =
        connection.Run("SELECT owner || '.a' || regid, owner || '.d' || regid FROM brv.versioned_tables");
    for (int row = 0; row < rows.RowCount(); ++row) {
        tables.insert(rows.Text(row, 0));
        tables.insert(rows.Text(row, 1));
    }
    return tables;
}

// A subquery and not a number, so the state is looked up when the surrounding query runs. Its
// parentheses let it stand where `VisibleRows` expects a state.
String StateOfVersion(int versionId) {
    return Format("(SELECT state_id FROM brv.versions WHERE id = {})", versionId);
}

// Like `LookUp`, but throws when nothing is found. A version hidden from the user is reported as
// not found, too.
VersionInfo RequireVersion(Connection& connection, StringView name) {
    if (std::optional<VersionInfo> version = LookUp(connection, name))
        return *version;
    throw Error(msg::VersionNotFound(String(name)));
}

// Does not ask whether the user may see the version, since an id comes from a lookup that was made
// before.
VersionInfo VersionById(Connection& connection, int id) {
    const SqlResult rows =
        connection.Run(Format("SELECT {} FROM brv.versions WHERE id = $1", c_versionColumns), {std::to_string(id)});
    if (rows.RowCount() == 0)
        throw Error(msg::VersionNotFound(Format("number {}", id)).With("It was deleted."));
    return VersionOfRow(rows, 0);
}

// Locks the rows of the versions until the transaction ends and refreshes each VersionInfo in
// place. It must run inside a transaction, because it sets savepoints. A version held by another
// session is an error at once, with no waiting.
void LockVersions(Connection& connection, std::vector<VersionInfo*> versions, bool forEditing) {
    // One order for all sessions, so that two of them do not hold a part each of the same
    // versions. The list is a copy, so the caller's own order stays.
    std::ranges::sort(versions, {}, &VersionInfo::id);
    const String user = CurrentUser(connection);
    for (VersionInfo* version : versions) {
        // Callers that pass false either check with `MayChange` themselves or need the lock
        // whoever owns the version.
        if (forEditing && !MayEdit(*version, user))
            throw Error(msg::VersionNotOurs(version->QualifiedName()));
        SqlResult locked;
        try {
            // A failed statement aborts the whole transaction in PostgreSQL. The savepoint
            // confines the refusal, so that the holder can still be looked up and the caller's
            // work survives.
            connection.Run("SAVEPOINT version_lock");
            locked =
                connection.Run(Format("SELECT {} FROM brv.versions WHERE id = $1 FOR UPDATE NOWAIT", c_versionColumns),
                               {std::to_string(version->id)});
            connection.Run("RELEASE SAVEPOINT version_lock");
        } catch (const Error& error) {
            if (!IsLockRefused(error))
                throw;
            // Has to come before `LockHolder`, whose query would fail in the aborted transaction.
            connection.Run("ROLLBACK TO SAVEPOINT version_lock");
            throw Error(msg::VersionInUse(version->QualifiedName())
                            .With(msg::VersionHeldBy(LockHolder(connection, version->id)).text));
        }
        // No row and no refusal means that the version was deleted after the caller read it.
        if (locked.RowCount() == 0)
            throw Error(msg::VersionNotFound(version->QualifiedName()));
        // What was read before the lock may be stale.
        *version = VersionOfRow(locked, 0);
    }
}

// Takes in versions that the user may not edit, hence the false at the end. One that is deleted
// while the list is read makes the call fail.
void LockAllVersions(Connection& connection) {
    std::vector<VersionInfo> versions;
    const SqlResult ids = connection.Run("SELECT id FROM brv.versions ORDER BY id");
    for (int row = 0; row < ids.RowCount(); ++row)
        versions.push_back(VersionById(connection, static_cast<int>(ids.Integer(row, 0))));
    // The pointers are taken once the vector has stopped growing, since push_back may move its
    // elements.
    std::vector<VersionInfo*> locked;
    for (VersionInfo& version : versions)
        locked.push_back(&version);
    LockVersions(connection, locked, false);
}

// Makes a state below `parent` and returns its id. The first child joins its parent's lineage,
// while a further one gets a copy of it up to the parent. Say state 5 is in lineage 2 with 0, 2
// and 5: its first child 8 is added to lineage 2, and its second child 9 gets lineage 9 with 0, 2,
// 5 and 9. So 8 and 9 do not see each other.
int64_t NewChildState(Connection& connection, int64_t parent, int versionId) {
    const String parentText = std::to_string(parent);
    // Some databases have functions that keep the states, and there the work is left to them;
    // `VersionEdit::End` makes the same choice when it drops a state.
    if (KeepsStatesItself(connection))
        return connection.Run("SELECT brv.new_state($1, $2)", {parentText, std::to_string(versionId)}).Integer(0, 0);
    // The id must be higher than the parent's, since `SeenStates` tells ancestors from later
    // states by their numbers.
    const int64_t state = connection.Run("SELECT nextval('brv.state_ids')").Integer(0, 0);
    // The lock stands for a child being made; whoever cannot take it makes a lineage of its own.
    const bool first =
        connection.Run("SELECT pg_try_advisory_xact_lock(-1 - $1::int8)", {parentText}).Boolean(0, 0) &&
        connection.Run("SELECT count(*) FROM brv.states WHERE parent_id = $1", {parentText}).Integer(0, 0) == 0;
    int64_t lineage = connection.Run("SELECT lineage_name FROM brv.states WHERE id = $1", {parentText}).Integer(0, 0);
    // Counting children would not be enough, as two sessions do not see each other's uncommitted
    // states and both would join the parent's lineage. The advisory lock lasts until the
    // transaction ends, so one of them at most counts as first.
    if (!first) {
        // The parent's lineage may already go on past the parent with its first child, so the copy
        // stops at the parent's id.
        connection.Run("INSERT INTO brv.state_lineages SELECT $1, state_id FROM brv.state_lineages "
                       "WHERE lineage_name = $2 AND state_id <= $3",
                       {std::to_string(state), std::to_string(lineage), parentText});
        // The state's own id names the new lineage, which makes the name unique.
        lineage = state;
    }
    connection.Run("INSERT INTO brv.states (id, parent_id, lineage_name, version_id) VALUES ($1, $2, $3, $4)",
                   {std::to_string(state), parentText, std::to_string(lineage), std::to_string(versionId)});
    // The state has to be in its own lineage, or it would not see the rows that it adds itself.
    connection.Run("INSERT INTO brv.state_lineages VALUES ($1, $2)", {std::to_string(lineage), std::to_string(state)});
    return state;
}

// Opens an edit: locks the version, makes a child of its state and moves the version there.
// Without a shared transaction the edit begins a part of its own on the connection, which is later
// kept or undone as a whole.
VersionEdit::VersionEdit(ConnectionPtr transaction, int versionId, std::shared_ptr<SharedTransaction> shared)
    : m_connection(std::move(transaction)),
      m_shared(std::move(shared)),
      m_part(m_shared ? std::nullopt : m_connection->BeginPart()),
      m_versionId(versionId) {
    try {
        const Connection::Speaking own(*m_connection, m_part);
        VersionInfo version = VersionById(*m_connection, versionId);
        LockVersions(*m_connection, {&version}, true);
        m_version = version.QualifiedName();
        // Read after the lock, which refreshed `version`, so this is the state to go back to and
        // the true parent of the new one.
        m_stateWas = version.stateId;
        m_state = NewChildState(*m_connection, version.stateId, version.id);
        // Set for DEFAULT alone; `End` takes it as the sign that the move has to be archived and
        // edits brought to the base.
        if (version.IsDefault())
            m_defaultWas = version.stateId;
        // Moved now and not at the end, so that reads of the version within this transaction find
        // the new state. Other sessions see the old one until the commit.
        m_connection->Run("UPDATE brv.versions SET state_id = $2 WHERE id = $1",
                          {std::to_string(version.id), std::to_string(m_state)});
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the part is undone
        // here. A shared transaction is left to whoever owns it.
        if (!m_shared)
            m_connection->UndoPart(m_part);
        throw;
    }
}

// Takes effect when the edit goes away without `End`, and undoes its work then.
VersionEdit::~VersionEdit() {
    if (m_ended)
        return;
    // The transaction holds other work as well, so it is marked as undone for its owner and not
    // rolled back here.
    if (m_shared) {
        m_shared->undone = true;
        return;
    }
    // A cursor may keep the session, which must not keep the lock; in a run's joined transaction only its own
    // work goes, where it can.
    m_connection->UndoPart(m_part);
}

// The way to the connection for those who share the edit. It refuses once any of them has failed,
// so that nothing more is written into work that will be undone.
const ConnectionPtr& VersionEdit::Session() const {
    if (m_undone || m_ended)
        throw Error(Format("The edits in the version {} have been undone, since one of them failed.", m_version));
    return m_connection;
}

// Called when the last share has ended. Changed work is kept, failed work undone, and an edit that
// changed nothing leaves no state behind where its transaction goes on.
void VersionEdit::End() {
    // From here on the destructor has nothing left to undo.
    m_ended = true;
    if (m_shared && m_undone) {
        m_shared->undone = true;
        return;
    }
    // The version goes back to its state, and the new one that nothing uses goes.
    const auto forgetState = [&] {
        // The version has to leave the new state before that state is removed, or it would point
        // at nothing for a while.
        m_connection->Run("UPDATE brv.versions SET state_id = $2 WHERE id = $1",
                          {std::to_string(m_versionId), std::to_string(m_stateWas)});
        if (KeepsStatesItself(*m_connection)) {
            m_connection->Run("SELECT brv.drop_state($1)", {std::to_string(m_state)});
            return;
        }
        // Covers both shapes that `NewChildState` makes. A state 8 that joined lineage 2 loses its
        // one entry there; a state 9 with its own lineage loses that whole copy.
        m_connection->Run("DELETE FROM brv.state_lineages WHERE state_id = $1 OR lineage_name = $1",
                          {std::to_string(m_state)});
        m_connection->Run("DELETE FROM brv.states WHERE id = $1", {std::to_string(m_state)});
    };
    // The transaction goes on. So does a run's, which undoing the part would doom where the edit has read since.
    if (!m_changed && (m_shared || (!m_undone && m_part))) {
        // Reached with no change made, either in a shared transaction that has not failed or in a
        // part that has not. The rest of the transaction must survive, so the new state is taken
        // back by statements.
        forgetState();
        if (!m_shared)
            m_connection->KeepPart(m_part);
        return;
    }
    // Covers failed edits outside a shared transaction, and those without a change and without a
    // part, where undoing everything also removes the unused state.
    if (m_undone || !m_changed) {
        m_connection->UndoPart(m_part);
        return;
    }
    // Done before the commit, so that DEFAULT's move and what follows from it become visible
    // together or not at all.
    if (m_defaultWas) {
        ArchiveMove(*m_connection, *m_defaultWas, m_state);
        MoveEditsToBase(*m_connection);
    }
    // In a shared transaction the work is left in place for its owner to commit.
    if (!m_shared) {
        m_connection->KeepPart(m_part);
        m_connection->Commit();
    }
}

// Each share raises the count, and the edit ends when the count is back at zero. The shared
// pointer keeps the edit alive until then.
VersionEditShare::VersionEditShare(std::shared_ptr<VersionEdit> edit) : m_edit(std::move(edit)) {
    ++m_edit->m_shares;
}

// The source is marked as ended, so its destructor does not lower the count a second time. The
// count itself does not change.
VersionEditShare::VersionEditShare(VersionEditShare&& other) noexcept
    : m_edit(std::move(other.m_edit)), m_ended(std::exchange(other.m_ended, true)) {}

// A share that goes away without `Commit`, as when an exception passes, counts as failed and dooms
// the whole edit.
VersionEditShare::~VersionEditShare() {
    if (m_edit && !m_ended) {
        // An exception that left a destructor would end the program.
        try {
            End(false);
        } catch (const Error&) {
            // Rolling back does not throw.
        }
    }
}

// Ends this share as successful. The database commits later, when the last share ends, so success
// here does not yet mean that the work is stored.
void VersionEditShare::Commit() {
    // Another share has failed already. This one ends as well and its caller is told, since its
    // own edits will be undone with the others.
    if (m_edit->m_undone) {
        End(false);
        throw Error(
            Format("The edits in the version {} have been undone, since one of them failed.", m_edit->m_version));
    }
    End(true);
}

void VersionEditShare::End(bool committed) {
    // A second call does nothing, so `Commit` followed by the destructor lowers the count once.
    if (std::exchange(m_ended, true))
        return;
    // Never set back: of three shares, two that commit and one that fails give an edit that is
    // undone.
    if (!committed)
        m_edit->m_undone = true;
    if (--m_edit->m_shares == 0)
        m_edit->End();
}

VersionEngine::VersionEngine(std::function<ConnectionPtr()> connect, String path, String version,
                             ArchiveMoment historical)
    : m_connect(std::move(connect)),
      m_path(std::move(path)),
      m_version(std::move(version)),
      m_historical(std::move(historical)) {}

// The moment at which a historical engine reads, or nothing for one that reads a version. A marker
// is looked up in the database by name, in any case, when first needed.
std::optional<DateTime> VersionEngine::Moment() {
    if (m_historical.at || m_historical.marker.empty())
        return m_historical.at;
    const ConnectionPtr connection = m_connect();
    RequireCatalogue(*connection, m_path);
    const SqlResult marker = connection->Run(
        "SELECT moment::text FROM brv.historical_markers WHERE lower(name) = lower($1::text)", {m_historical.marker});
    if (marker.RowCount() == 0)
        throw Error(msg::CannotOpenWorkspace(m_path).With(
            Format("The database has no historical marker named {}.", m_historical.marker)));
    // Remembered, so that the engine stays at the moment it first read, even if the marker is
    // moved later.
    m_historical.at = DateTime::Parse(marker.Text(0, 0));
    return m_historical.at;
}

// Returns a connection whose transaction is open; `VersionEdit` ends it. The engine itself does
// not keep the connection.
ConnectionPtr VersionEngine::BeginWork() {
    ConnectionPtr connection = m_connect();
    connection->Run("BEGIN");
    RequireCatalogue(*connection, m_path);
    return connection;
}

// The id of the version that the engine is connected to, or 0 where the database has no catalogue.
int VersionEngine::CurrentVersionId() {
    if (m_versionId)
        return *m_versionId;
    const ConnectionPtr connection = m_connect();
    if (!HasVersioningCatalogue(*connection)) {
        // DEFAULT, which connection files name unless told otherwise, is all there is of a database without versions,
        // so that such a file can still make it a geodatabase.
        const bool isDefault = EqualsNoCase(m_version, c_defaultVersionName) ||
                               EqualsNoCase(m_version, Format("{}.{}", c_defaultVersionOwner, c_defaultVersionName));
        if (!m_version.empty() && !isDefault)
            throw Error(msg::NoVersioningCatalogue(m_path));
        // Not remembered, so that a catalogue made later is noticed at the next call.
        return 0;
    }
    // The id is kept in place of the name, so the engine holds on to its version when that is
    // renamed. An empty name stands for DEFAULT.
    m_versionId = RequireVersion(*connection, m_version.empty() ? String(c_defaultVersionName) : m_version).id;
    return *m_versionId;
}

// Gives a share in the running edit, or starts one where there is none or the last has ended. All
// who join until the edit ends write under the same new state and succeed or fail together.
VersionEditShare VersionEngine::JoinEdit() {
    // Held weakly, so the engine does not keep an edit alive that nobody shares any more.
    std::shared_ptr<VersionEdit> edit = m_edit.lock();
    if (!edit || edit->HasEnded()) {
        std::shared_ptr<SharedTransaction> shared = m_shared.lock();
        // While a shared transaction is alive, the edit runs on its connection; otherwise it gets
        // a transaction of its own.
        edit = shared ? std::make_shared<VersionEdit>(shared->connection, CurrentVersionId(), std::move(shared))
                      : std::make_shared<VersionEdit>(BeginWork(), CurrentVersionId());
        m_edit = edit;
    }
    return VersionEditShare(std::move(edit));
}

// Takes any Error from `CurrentVersion` for a no, whatever its cause.
bool Versions::KeepsVersions() {
    try {
        CurrentVersion();
        return true;
    } catch (const Error&) {
        return false;
    }
}

// The id is remembered but the row is read anew, so the state and the access are those of now. It
// throws if the version has been deleted.
VersionInfo VersionEngine::CurrentVersion() {
    const int id = CurrentVersionId();
    return InTransaction([&](Connection& connection) { return VersionById(connection, id); });
}

std::vector<VersionInfo> VersionEngine::ListVersions() {
    return InTransaction([&](Connection& connection) {
        const String user = CurrentUser(connection);
        const SqlResult rows =
            connection.Run(Format("SELECT {} FROM brv.versions ORDER BY lower(owner), lower(name)", c_versionColumns));
        std::vector<VersionInfo> versions;
        for (int row = 0; row < rows.RowCount(); ++row) {
            // Filtered here by the same rule as in `LookUp`, so that what is listed can also be
            // found by name.
            if (MaySee(VersionOfRow(rows, row), user))
                versions.push_back(VersionOfRow(rows, row));
        }
        return versions;
    });
}

std::optional<VersionInfo> VersionEngine::FindVersion(StringView name) {
    return InTransaction([&](Connection& connection) { return LookUp(connection, name); });
}

String VersionEngine::ConnectedUser() {
    return CurrentUser(*m_connect());
}

// Tells whether a version sees a state, which means that the state is the version's own or one of
// its ancestors. The version's state is the one it has at the time of the call.
bool VersionEngine::Sees(StringView name, int64_t state) {
    return InTransaction([&](Connection& connection) {
        const VersionInfo version = RequireVersion(connection, name);
        return connection
                   .Run(Format("SELECT count(*) FROM ({}) AS seen WHERE state_id = $1",
                               SeenStates(std::to_string(version.stateId))),
                        {std::to_string(state)})
                   .Integer(0, 0) > 0;
    });
}

// The new version points at the same state as its parent, so no rows are copied. The two part when
// either is edited, as that moves the edited one to a new child state. The connected user becomes
// the owner.
VersionInfo VersionEngine::CreateVersion(StringView parentName, StringView name, VersionAccess access,
                                         StringView description) {
    CheckNewName(name);
    return InWrites([&](Connection& connection, bool) {
        const VersionInfo parent = RequireVersion(connection, parentName);
        const String user = CurrentUser(connection);
        // Names are unique for one owner, in any case: beside anna.plan, anna cannot have Plan,
        // but another user can.
        if (connection
                .Run("SELECT count(*) FROM brv.versions WHERE lower(owner) = lower($1) AND lower(name) = "
                     "lower($2)",
                     {user, String(name)})
                .Integer(0, 0) > 0)
            throw Error(msg::VersionNameInUse(user + '.' + String(name)));
        // The row is returned as stored, since the id and the creation time are set by the
        // database.
        const SqlResult rows =
            connection.Run(Format("INSERT INTO brv.versions (owner, name, parent_id, state_id, access, description) "
                                  "VALUES ($1, $2, $3, $4, $5, $6) RETURNING {}",
                                  c_versionColumns),
                           {user, String(name), std::to_string(parent.id), std::to_string(parent.stateId),
                            std::to_string(static_cast<int>(access)), String(description)});
        return VersionOfRow(rows, 0);
    });
}

// An empty optional keeps the value as it is, while an empty description that is given replaces
// the old one.
void VersionEngine::AlterVersion(StringView name, std::optional<String> newName, std::optional<String> description,
                                 std::optional<VersionAccess> access) {
    // Tested before a transaction is opened, as it needs nothing from the database.
    if (newName)
        CheckNewName(*newName);
    InTransaction([&](Connection& connection) {
        VersionInfo version = RequireVersion(connection, name);
        if (!MayChange(version, CurrentUser(connection)))
            throw Error(msg::VersionNotOurs(version.QualifiedName()));
        // Even a change of case is refused for DEFAULT; giving its present name again is allowed.
        if (version.IsDefault() && newName && *newName != version.name)
            throw Error(msg::BadVersionName(*newName).With("The version DEFAULT keeps its name."));
        // Refreshes `version`, so the values filled in below for what was not given are those of
        // the locked row, and changes that another session committed before are not overwritten.
        LockVersions(connection, {&version}, false);
        // A new name that differs in case alone is not looked up, because the query would find the
        // version itself: plan may become Plan.
        if (newName && !EqualsNoCase(*newName, version.name) &&
            connection
                    .Run("SELECT count(*) FROM brv.versions WHERE lower(owner) = lower($1) AND lower(name) = "
                         "lower($2)",
                         {version.owner, newName})
                    .Integer(0, 0) > 0)
            throw Error(msg::VersionNameInUse(version.owner + '.' + *newName));
        connection.Run(
            "UPDATE brv.versions SET name = $2, description = $3, access = $4 WHERE id = $1",
            {std::to_string(version.id), newName.value_or(version.name), description.value_or(version.description),
             std::to_string(static_cast<int>(access.value_or(version.access)))});
    });
}

// Removes the version's row and what refers to it. Its states are not removed here.
void VersionEngine::DeleteVersion(StringView name) {
    InWrites([&](Connection& connection, bool) {
        VersionInfo version = RequireVersion(connection, name);
        if (version.IsDefault())
            throw Error(msg::VersionNotOurs(version.QualifiedName()).With("The version DEFAULT cannot be deleted."));
        if (!MayChange(version, CurrentUser(connection)))
            throw Error(msg::VersionNotOurs(version.QualifiedName()));
        LockVersions(connection, {&version}, false);
        // Children name their parent by id, so a version that has some is refused and they must go
        // first.
        if (connection.Run("SELECT count(*) FROM brv.versions WHERE parent_id = $1", {std::to_string(version.id)})
                .Integer(0, 0) > 0)
            throw Error(msg::VersionHasChildren(version.QualifiedName()));
        // The version may be either side of a conflict, the one reconciled or the target, and both
        // kinds lose their meaning with it.
        connection.Run("DELETE FROM brv.conflicts WHERE version_id = $1 OR target_id = $1",
                       {std::to_string(version.id)});
        // Versions that were reconciled with this one forget it, so that none refers to a target
        // that is gone.
        connection.Run("UPDATE brv.versions SET reconciled_target = NULL, reconciled_state = NULL "
                       "WHERE reconciled_target = $1",
                       {std::to_string(version.id)});
        connection.Run("DELETE FROM brv.versions WHERE id = $1", {std::to_string(version.id)});
    });
}

bool VersionEngine::IsVersioned(const RelationName& table) {
    const ConnectionPtr connection = m_connect();
    return FindRegistration(*connection, table).has_value();
}

/// The class of the advisory lock that a registration holds while it chooses its number.
constexpr int c_registrationLocks = 0x6b657376;

// Makes a table versioned: enters it in the catalogue, creates its a and d tables and shares the
// privileges. It needs the caller's transaction, so that a failure at any step leaves nothing
// behind. The rows of the table stay where they are and count as state 0.
void RegisterTable(Connection& connection, const RelationName& table, bool editsToBase) {
    if (FindRegistration(connection, table))
        throw Error(msg::AlreadyVersioned(table.Text()));
    if (!IsOwnedByUser(connection, table) ||
        connection.Run("SELECT relkind FROM pg_class WHERE oid = $1::regclass", {table.Sql()}).Text(0, 0) != "r")
        throw Error(Format("Only the owner of the table {} can register it as versioned.", table.Text()));
    // pg_get_serial_sequence gives null for a column that no sequence belongs to, so a
    // hand-numbered key is refused below. Versions need the sequence for ids that are unique
    // across all of them.
    const SqlResult key = connection.Run(
        "SELECT a.attname, pg_get_serial_sequence($1, a.attname) FROM pg_index i JOIN pg_attribute a "
        "ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] WHERE i.indrelid = $1::regclass AND i.indisprimary "
        "AND i.indnatts = 1",
        {table.Sql()});
    if (key.RowCount() == 0 || key.IsNull(0, 1))
        throw Error(Format("{} cannot be registered as versioned: it needs a primary key of one column that a "
                           "sequence numbers.",
                           table.Text()));
    const String id = QuoteIdentifier(key.Text(0, 0));
    // Called for its refusal of computed columns; the result is not used. It comes before anything
    // is created.
    ColumnsOf(connection, table);
    // The number, which names the tables of the rows that versions add and delete, is the next after every one that
    // the catalogue holds, and that conflicts noted of a table since unregistered name, chosen in the registration's
    // own transaction: a run that is killed before it commits takes its number back with it, so that the next takes
    // that number and makes the tables that it would have, where a number of the sequence stayed taken. One
    // registration chooses at a time.
    connection.Run(Format("SELECT pg_advisory_xact_lock({})", c_registrationLocks));
    // If the highest number is 12 among the tables and 15 among the conflicts, this one becomes
    // 16. With neither, coalesce makes it 1. Were the conflicts left out, old ones could be taken
    // for those of the new table. The sequence is then drawn forward until it has reached the
    // number.
    const String regid =
        connection
            .Run(
                "INSERT INTO brv.versioned_tables (regid, owner, name, edits_to_base) SELECT coalesce(max(taken), 0) + "
                "1, $1, $2, $3 FROM (SELECT max(regid) AS taken FROM brv.versioned_tables UNION ALL SELECT "
                "max(regid) FROM brv.conflicts) AS ids RETURNING regid",
                {table.schema, table.name, editsToBase ? "true" : "false"})
            .Text(0, 0);
    // Programs that take the number from the sequence take none that is taken.
    connection.Run("SELECT nextval('brv.registration_ids') FROM generate_series(1, $1::int8 - "
                   "coalesce(pg_sequence_last_value('brv.registration_ids'), 0))",
                   {regid});
    const RelationName adds{table.schema, "a" + regid}, deletes{table.schema, "d" + regid};
    // LIKE copies the columns and their defaults but neither keys nor indexes, so the primary key
    // is added below.
    connection.Run(Format("CREATE TABLE {} (LIKE {} INCLUDING DEFAULTS)", adds.Sql(), table.Sql()));
    // Done while the table is empty, when changing a column's type has no rows to convert.
    HideShapesOf(connection, adds);
    // Rows are read by the states that add or delete them, and a session writes its rows under one state: keyed
    // state first, each session's rows go to the end of the keys.
    connection.Run(Format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT, ADD COLUMN state_id int8 NOT NULL, "
                          "ADD PRIMARY KEY (state_id, {})",
                          adds.Sql(), id, id));
    // objectid is the row, state_id the state that added it, with 0 for the table's own, and
    // deleted_at the state that deletes it. The key starts with deleted_at because `VisibleRows`
    // looks for the deletions of the states seen.
    connection.Run(Format("CREATE TABLE {} (objectid int8 NOT NULL, state_id int8 NOT NULL, deleted_at int8 NOT "
                          "NULL, PRIMARY KEY (deleted_at, objectid, state_id))",
                          deletes.Sql()));
    IndexDeletedVersions(connection, deletes);
    // Versions take their ids from the sequence alone, so it must be past every id there is. Its value is read by
    // its own number: naming every sequence of the database would need the schemas of other users.
    connection.Run(Format("SELECT setval($1::regclass, m) FROM (SELECT max({})::int8 AS m FROM {}) AS ids "
                          "WHERE m >= coalesce(pg_sequence_last_value($1::regclass), 1)",
                          id, table.Sql()),
                   {key.Text(0, 1)});
    // Comes last, since the sharing function finds the companion tables through the catalogue row
    // and must see them in place.
    SharePrivileges(connection, table);
}

namespace {

/// Gives the tables that keep the rows of the table, whose name it is given as text, the privileges that the table
/// grants others, and its versioned views the right to read them to those who may read the table; see
/// `SharePrivileges`. It runs as its owner, the table's, so that anybody may have them follow, but only as the table's
/// own privileges say.
constexpr StringView c_sharingBody = R"(
DECLARE
    base regclass := to_regclass({0});
    archive regclass;
    adds regclass;
    kept regclass[];
    rel regclass;
    g record;
    catalogue_owner text;
BEGIN
    IF base IS NULL THEN
        RETURN;
    END IF;
    IF to_regclass('brv.versions') IS NOT NULL THEN
        SELECT relowner::regrole::text INTO catalogue_owner FROM pg_class WHERE oid = 'brv.versions'::regclass;
    END IF;
    SELECT to_regclass(format('%I.%I', n.nspname, c.relname || '_h')) INTO archive
        FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = base;
    IF to_regclass('brv.versioned_tables') IS NOT NULL THEN
        SELECT array_agg(to_regclass(format('%I.%I', v.owner, p || v.regid))) INTO kept
            FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
            JOIN brv.versioned_tables v ON v.owner = n.nspname AND v.name = c.relname
            CROSS JOIN unnest(ARRAY['a', 'd']) AS p WHERE c.oid = base;
        SELECT to_regclass(format('%I.%I', v.owner, 'a' || v.regid)) INTO adds
            FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
            JOIN brv.versioned_tables v ON v.owner = n.nspname AND v.name = c.relname WHERE c.oid = base;
    END IF;
    kept := array_remove(coalesce(kept, '{{}}') || archive, NULL);
    FOREACH rel IN ARRAY kept LOOP
        FOR g IN SELECT DISTINCT a.grantee FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
                WHERE c.oid = rel AND a.grantee <> c.relowner LOOP
            EXECUTE format('REVOKE ALL ON %s FROM %s', rel,
                           CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE g.grantee::regrole::text END);
        END LOOP;
        FOR g IN SELECT a.grantee, bool_or(a.privilege_type IN ('INSERT', 'UPDATE', 'DELETE')) AS changes
                FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
                WHERE c.oid = base AND a.grantee <> c.relowner GROUP BY a.grantee LOOP
            EXECUTE format('GRANT %s ON %s TO %s',
                           CASE WHEN g.changes THEN 'SELECT, INSERT, UPDATE, DELETE' ELSE 'SELECT' END, rel,
                           CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE g.grantee::regrole::text END);
        END LOOP;
        -- The catalogue's owner reads the rows of the versions, to tell which tables a move of a version changes.
        IF rel IS DISTINCT FROM archive AND catalogue_owner IS NOT NULL THEN
            EXECUTE format('GRANT SELECT ON %s TO %s', rel, catalogue_owner);
        END IF;
    END LOOP;
    IF catalogue_owner IS NOT NULL THEN
        BEGIN
            EXECUTE format('GRANT USAGE ON SCHEMA %I TO %s', (SELECT n.nspname FROM pg_class c JOIN pg_namespace n
                               ON n.oid = c.relnamespace WHERE c.oid = base), catalogue_owner);
        EXCEPTION WHEN insufficient_privilege THEN
            -- A schema of another's, which its owner opens to the catalogue's.
        END;
    END IF;
    -- A versioned view reads with its owner's rights, so it is read only by those who may read the table.
    FOR rel IN SELECT DISTINCT r.ev_class::regclass FROM pg_rewrite r
            JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid
            JOIN pg_class v ON v.oid = r.ev_class
            WHERE adds IS NOT NULL AND v.relkind = 'v' AND d.refobjid = adds AND v.relowner = (
                SELECT relowner FROM pg_class WHERE oid = base) LOOP
        FOR g IN SELECT DISTINCT a.grantee FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
                WHERE c.oid = rel AND a.grantee <> c.relowner LOOP
            EXECUTE format('REVOKE ALL ON %s FROM %s', rel,
                           CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE g.grantee::regrole::text END);
        END LOOP;
        FOR g IN SELECT DISTINCT a.grantee FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
                WHERE c.oid = base AND a.grantee <> c.relowner AND a.privilege_type = 'SELECT' LOOP
            EXECUTE format('GRANT SELECT ON %s TO %s', rel,
                           CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE g.grantee::regrole::text END);
        END LOOP;
    END LOOP;
    FOR g IN SELECT DISTINCT s.oid::regclass AS sequence, a.grantee
            FROM pg_class s JOIN pg_depend d ON d.classid = 'pg_class'::regclass AND d.objid = s.oid
                AND d.deptype IN ('a', 'i')
            CROSS JOIN pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
            WHERE s.relkind = 'S' AND c.oid = base AND a.grantee <> c.relowner AND a.privilege_type = 'INSERT'
                AND d.refobjid IN (base, archive) LOOP
        EXECUTE format('GRANT USAGE ON SEQUENCE %s TO %s', g.sequence,
                       CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE g.grantee::regrole::text END);
    END LOOP;
END
)";

/// The function that makes the privileges of the tables that keep a table's rows follow its own.
RelationName SharingFunction(const RelationName& table) {
    // One function for each table, in the table's schema: roads gets roads_share_privileges.
    return {table.schema, table.name + "_share_privileges"};
}

/// Makes the sharing function of a table where it has none, owned by the table's owner, and makes it anew where one
/// made by an earlier release shares otherwise and the user may act as its owner.
void MakeSharingFunction(Connection& connection, const RelationName& table) {
    const String function = SharingFunction(table).Sql();
    // The table's name is written into the body as a literal. As the text goes through Format, the
    // braces that SQL itself needs are doubled in it.
    const String body = Format(c_sharingBody, QuoteLiteral(table.Sql()));
    const SqlResult made = connection.Run("SELECT prosrc = $2, pg_has_role(proowner, 'USAGE') FROM pg_proc WHERE oid = "
                                          "to_regprocedure($1)",
                                          {function + "()", body});
    const bool exists = made.RowCount() > 0;
    // Nothing to do if the stored body is the same as the one wanted. A different one stays if the
    // user may not act as its owner, who alone could replace it.
    if (exists && (made.Boolean(0, 0) || !made.Boolean(0, 1)))
        return;
    // SECURITY DEFINER lets whoever calls it act with the owner's rights, for just these grants.
    // The fixed search_path keeps the caller's own settings from deciding which objects the body's
    // names mean.
    connection.Run(
        Format("CREATE OR REPLACE FUNCTION {}() RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = "
               "pg_catalog, pg_temp AS {}",
               function, QuoteLiteral(body)));
    const SqlResult owner = connection.Run(
        "SELECT quote_ident(pg_get_userbyid(relowner)), pg_get_userbyid(relowner) = current_user FROM pg_class "
        "WHERE oid = $1::regclass",
        {table.Sql()});
    // A new function belongs to whoever made it, so it is handed to the table's owner. A replaced
    // one keeps its owner.
    if (!exists && !owner.Boolean(0, 1))
        connection.Run(Format("ALTER FUNCTION {}() OWNER TO {}", function, owner.Text(0, 0)));
}

/// The registered tables, with whether they lack their sharing function or the catalogue's owner may not read the
/// tables of their versions, as those of an older release do; and whether the user may make their functions.
constexpr const char* c_sharedRegistrations = R"(
SELECT n.nspname, c.relname,
       NOT EXISTS (SELECT FROM pg_proc p WHERE p.pronamespace = n.oid AND p.pronargs = 0
                   AND p.proname = c.relname || '_share_privileges')
       OR EXISTS (SELECT FROM pg_class k CROSS JOIN (SELECT relowner FROM pg_class WHERE oid = 'brv.versions'::regclass) b
                  WHERE k.relnamespace = n.oid AND k.relname IN ('a' || v.regid, 'd' || v.regid)
                  AND NOT (has_schema_privilege(b.relowner, n.oid, 'USAGE')
                           AND has_table_privilege(b.relowner, k.oid, 'SELECT'))),
       (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)
       OR (pg_has_role(c.relowner, 'USAGE') AND has_schema_privilege(n.oid, 'CREATE'))
FROM brv.versioned_tables v JOIN pg_namespace n ON n.nspname = v.owner
JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = v.name ORDER BY 1, 2)";

}  // namespace

// Brings the sharing functions of all registered tables up to date where the user may, and returns
// the tables that still lack something but need another user.
StringArray AddMissingSharingFunctions(Connection& connection) {
    if (connection.Run("SELECT to_regclass('brv.versioned_tables')").IsNull(0, 0))
        return {};
    const SqlResult tables = connection.Run(c_sharedRegistrations);
    StringArray left;
    for (int row = 0; row < tables.RowCount(); ++row) {
        const RelationName table{tables.Text(row, 0), tables.Text(row, 1)};
        // Runs even for tables that lack nothing, which also renews a function whose body has
        // changed.
        if (tables.Boolean(row, 3))
            SharePrivileges(connection, table);
        else if (tables.Boolean(row, 2))
            left.push_back(table.Text());
    }
    return left;
}

// Asks the same as `AddMissingSharingFunctions` without changing anything, and stops at the first
// table that lacks something.
bool LacksSharingFunctions(Connection& connection) {
    if (connection.Run("SELECT to_regclass('brv.versioned_tables')").IsNull(0, 0))
        return false;
    const SqlResult tables = connection.Run(c_sharedRegistrations);
    for (int row = 0; row < tables.RowCount(); ++row) {
        if (tables.Boolean(row, 2))
            return true;
    }
    return false;
}

// Makes the function if needed and runs it, which takes the right to create one where it is
// missing. `FollowPrivileges` is for those who can do no more than run it.
void SharePrivileges(Connection& connection, const RelationName& table) {
    MakeSharingFunction(connection, table);
    connection.Run(Format("SELECT {}()", SharingFunction(table).Sql()));
}

// Tells whether the user's rights on the table and on its companions have drifted apart. A list of
// privileges is true if any one is held, and sharing grants all changes together. So a user with
// just UPDATE on the table should have INSERT on the deletes.
bool PrivilegesDiffer(Connection& connection, const Registration& registration, const RelationName& table) {
    return connection
        .Run("SELECT has_table_privilege($1::regclass, 'SELECT') <> has_table_privilege($2::regclass, 'SELECT') OR "
             "has_table_privilege($1::regclass, 'INSERT, UPDATE, DELETE') <> has_table_privilege($3::regclass, "
             "'INSERT')",
             {table.Sql(), registration.adds.Sql(), registration.deletes.Sql()})
        .Boolean(0, 0);
}

// Runs the sharing function where there is one and returns false where there is none, without
// making it.
bool FollowPrivileges(Connection& connection, const RelationName& table) {
    const String function = SharingFunction(table).Sql();
    if (connection.Run("SELECT to_regprocedure($1)", {function + "()"}).IsNull(0, 0))
        return false;
    connection.Run(Format("SELECT {}()", function));
    return true;
}

void VersionEngine::RegisterAsVersioned(std::span<const RelationName> tables, bool editsToBase) {
    // One transaction for all the tables, so that one refused leaves none registered.
    InTransaction([&](Connection& connection) {
        for (const RelationName& table : tables)
            RegisterTable(connection, table, editsToBase);
    });
}

bool VersionEngine::IsOwner(const RelationName& table) {
    return IsOwnedByUser(*m_connect(), table);
}

StringArray VersionEngine::ConflictFilters(const RelationName& table) {
    const ConnectionPtr connection = m_connect();
    const std::optional<Registration> registration = FindRegistration(*connection, table);
    if (!registration)
        throw Error(msg::ObjectNotVersioned(table.Text()));
    return registration->filters;
}

void VersionEngine::SetConflictFilters(const RelationName& table, const StringArray& fields) {
    InTransaction([&](Connection& connection) {
        const std::optional<Registration> registration = FindRegistration(connection, table);
        if (!registration)
            throw Error(msg::ObjectNotVersioned(table.Text()));
        // Ownership is judged narrowly here: a member of the owning role is refused, though
        // `RequireOwner` would let it pass.
        if (!IsOwnedByUser(connection, table))
            throw Error(msg::OnlyOwnerMay("set the conflict filters of"), E_ACCESSDENIED);
        // Filters change how the table is reconciled, so no other session may be using it meanwhile. One that has
        // written to it, in any version, holds its row locks on the table or on its deltas until it ends.
        const SqlResult writers = connection.Run(
            "SELECT 1 FROM pg_locks WHERE locktype = 'relation' AND granted AND pid <> pg_backend_pid() AND database = "
            "(SELECT oid FROM pg_database WHERE datname = current_database()) AND mode IN ('RowExclusiveLock', "
            "'ShareRowExclusiveLock') AND relation IN (to_regclass($1), to_regclass($2), to_regclass($3))",
            {table.Sql(), registration->adds.Sql(), registration->deletes.Sql()});
        // A look and not a lock, so it reports sessions that have written and not ended yet. The
        // lock below then keeps new ones out.
        if (writers.RowCount() > 0)
            throw Error(msg::TableBeingEdited(table.Text()), E_FAIL);
        try {
            // As in `LockVersions`, the savepoint keeps a refused lock from aborting the
            // transaction. Releasing it keeps the lock, which lasts until the transaction ends.
            connection.Run("SAVEPOINT schema_lock");
            connection.Run(Format("LOCK TABLE {} IN ACCESS EXCLUSIVE MODE NOWAIT", table.Sql()));
            connection.Run("RELEASE SAVEPOINT schema_lock");
        } catch (const Error& error) {
            if (!IsLockRefused(error))
                throw;
            connection.Run("ROLLBACK TO SAVEPOINT schema_lock");
            throw Error(msg::SchemaLocked(table.Text()), E_FAIL);
        }
        StringArray stored;
        for (const String& field : fields) {
            // A field may be given in any case but is stored as the catalogue spells it, since the
            // stored names are what later readers get.
            const auto found = std::ranges::find_if(registration->names,
                                                    [&](const String& name) { return EqualsNoCase(name, field); });
            // The id column is refused as if it were not there.
            if (found == registration->names.end() || QuoteIdentifier(*found) == registration->idColumn)
                throw Error(msg::FieldNotFound(field, table.Text()));
            stored.push_back(*found);
        }
        // Replaces the whole list. An empty one clears the filters, and `RegistrationOfRow` reads
        // that back as none.
        connection.Run("UPDATE brv.versioned_tables SET filters = string_to_array($2, ',') WHERE regid = $1",
                       {std::to_string(registration->regid), Join(stored, ",")});
    });
}

namespace {

// Without a name the view is called after its table: roads gives roads_evw. It is always in the
// table's schema.
RelationName ViewName(const RelationName& table, StringView name) {
    return {table.schema, name.empty() ? table.name + "_evw" : StoredName(name)};
}

/// Whether the name is taken by anything but a versioned view of the table, which is read from its adds.
bool IsViewNameTaken(Connection& connection, const Registration& registration, const RelationName& view) {
    const SqlResult found = connection.Run(
        "SELECT c.relkind = 'v' AND EXISTS (SELECT FROM pg_rewrite r JOIN pg_depend d ON d.classid = "
        "'pg_rewrite'::regclass AND d.objid = r.oid WHERE r.ev_class = c.oid AND d.refobjid = $3::regclass) "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
        {view.schema, view.name, registration.adds.Sql()});
    // A free name and a versioned view of this very table both give false, the latter because it
    // may be made anew.
    return found.RowCount() > 0 && !found.Boolean(0, 0);
}

/// The views that read the rows that the table's states add: its versioned views.
std::vector<RelationName> VersionedViewsOf(Connection& connection, const Registration& registration) {
    // Found by what they read and not by their names, so views with chosen names are included.
    // DISTINCT is needed since a view has a dependency for each column that it reads.
    const SqlResult rows = connection.Run(
        "SELECT DISTINCT vn.nspname, v.relname FROM pg_depend d JOIN pg_rewrite r ON d.classid = "
        "'pg_rewrite'::regclass AND d.objid = r.oid JOIN pg_class v ON v.oid = r.ev_class JOIN pg_namespace vn ON "
        "vn.oid = v.relnamespace WHERE v.relkind = 'v' AND d.refobjid = $1::regclass ORDER BY 1, 2",
        {registration.adds.Sql()});
    std::vector<RelationName> views;
    for (int row = 0; row < rows.RowCount(); ++row)
        views.push_back({rows.Text(row, 0), rows.Text(row, 1)});
    return views;
}

void MakeVersionedView(Connection& connection, const Registration& registration, const RelationName& view) {
    // The version's state is looked up whenever the view is read, so the view follows the
    // session's current version and that version's moves. The column list leaves out the state_id
    // that `VisibleRows` adds.
    connection.Run(
        Format("CREATE VIEW {} AS SELECT {} FROM ({}) AS v", view.Sql(), Join(registration.columns, ", "),
               registration.VisibleRows("(SELECT state_id FROM brv.versions WHERE id = brv.current_version_id())")));
}

}  // namespace

// Runs `change` with the table's versioned views out of the way, since PostgreSQL refuses to drop
// or retype a column that a view reads. It belongs in a transaction, so that a failing change
// brings the views back.
void KeepVersionedViews(Connection& connection, const RelationName& table, const std::function<void()>& change) {
    const std::optional<Registration> before = FindRegistration(connection, table);
    const std::vector<RelationName> views =
        before ? VersionedViewsOf(connection, *before) : std::vector<RelationName>{};
    for (const RelationName& view : views)
        connection.Run("DROP VIEW " + view.Sql());
    change();
    if (views.empty())
        return;
    // Looked up again, because the views must show the columns as they are after the change.
    const std::optional<Registration> after = FindRegistration(connection, table);
    // The change has ended the registration, so there is nothing left for the views to read and
    // they stay dropped.
    if (!after)
        return;
    for (const RelationName& view : views)
        MakeVersionedView(connection, *after, view);
    // Views made anew carry no privileges, so those of the table are given to them again.
    SharePrivileges(connection, table);
}

bool VersionEngine::IsViewNameTaken(const RelationName& table, StringView name) {
    return InTransaction([&](Connection& connection) {
        const std::optional<Registration> registration = FindRegistration(connection, table);
        // The qualified name is needed, since the method of the same name hides the function. A
        // table that is not registered gives false.
        return registration && kessaline::IsViewNameTaken(connection, *registration, ViewName(table, name));
    });
}

bool VersionEngine::IsVersionedView(const RelationName& view) {
    return InTransaction([&](Connection& connection) {
        if (!HasVersioningCatalogue(connection))
            return false;
        // Its rules read the rows that some versioned table's states added.
        return connection
            .Run(
                "SELECT EXISTS (SELECT FROM pg_class v JOIN pg_namespace vn ON vn.oid = v.relnamespace JOIN pg_rewrite "
                "r ON r.ev_class = v.oid JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = r.oid "
                "JOIN pg_class c ON c.oid = d.refobjid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN "
                "brv.versioned_tables t ON t.owner = n.nspname AND c.relname = 'a' || t.regid WHERE v.relkind = 'v' "
                "AND vn.nspname = $1 AND v.relname = $2)",
                {view.schema, view.name})
            .Boolean(0, 0);
    });
}

// Makes the view, makes it anew or leaves it, and says which. Made means that there was none,
// Refreshed that its fields no longer matched, and Unchanged that names and order are the same.
VersionedView VersionEngine::CreateVersionedView(const RelationName& table, StringView name) {
    return InTransaction([&](Connection& connection) {
        const std::optional<Registration> registration = FindRegistration(connection, table);
        if (!registration)
            throw Error(msg::ObjectNotVersioned(table.Text()));
        RequireOwner(connection, table, "make a versioned view of");
        if (connection.Run("SELECT to_regprocedure('brv.current_version_id()')").IsNull(0, 0))
            throw Error(msg::NoVersioningCatalogue(m_path).With("Its catalogue is older than versioned views."));
        const RelationName view = ViewName(table, name);
        if (kessaline::IsViewNameTaken(connection, *registration, view))
            throw Error(msg::ViewNameTaken(view.Text()));
        // The table's own view is made anew only where it no longer shows the table's fields, as one made before a
        // field was added by another program.
        const bool exists = !connection.Run("SELECT to_regclass($1)", {view.Sql()}).IsNull(0, 0);
        // Compares the names of the fields in their order, not their types.
        if (exists && ColumnsOf(connection, view).names == registration->names)
            return VersionedView{view.Text(), VersionedView::Change::Unchanged};
        // Dropped and not replaced in place, because CREATE OR REPLACE VIEW can add columns at the
        // end but not remove or reorder any.
        if (exists)
            connection.Run("DROP VIEW " + view.Sql());
        MakeVersionedView(connection, *registration, view);
        // Those who may read the table may read its view, now and as Change Privileges changes who may.
        SharePrivileges(connection, table);
        return VersionedView{view.Text(), exists ? VersionedView::Change::Refreshed : VersionedView::Change::Made};
    });
}

// Turns a versioned table back into a plain one that holds what DEFAULT sees. With `keepEdits` it
// refuses as soon as either companion table holds a row; without it, edits that DEFAULT does not
// see are lost.
void UnregisterTable(Connection& connection, const RelationName& table, bool keepEdits) {
    const std::optional<Registration> registration = FindRegistration(connection, table);
    if (!registration)
        throw Error(msg::ObjectNotVersioned(table.Text()));
    RequireOwner(connection, table, "unregister");
    const bool hasEdits = connection
                              .Run(Format("SELECT EXISTS (SELECT FROM {}) OR EXISTS (SELECT FROM {})",
                                          registration->adds.Sql(), registration->deletes.Sql()))
                              .Boolean(0, 0);
    if (hasEdits && keepEdits)
        throw Error(msg::EditsInVersionsKept().With(Format("({})", table.Text())));
    // Named with its owner, because a bare DEFAULT would first be looked up among the user's own
    // versions. The lock keeps DEFAULT from moving to another state while its rows are copied.
    VersionInfo defaultVersion = RequireVersion(connection, "brv.DEFAULT");
    LockVersions(connection, {&defaultVersion}, false);
    // The table becomes what DEFAULT sees.
    const String& id = registration->idColumn;
    // Copied first, as the query reads the very table that the next two statements change.
    connection.Run(Format("CREATE TEMP TABLE unregistered ON COMMIT DROP AS {}",
                          registration->VisibleRows(std::to_string(defaultVersion.stateId))));
    // Rows marked state 0 are the table's own that DEFAULT still sees, and they stay untouched. If
    // DEFAULT sees row 7 as state 5 added it, the old row 7 is removed here and the new one comes
    // in with the INSERT.
    connection.Run(Format("DELETE FROM {0} b WHERE NOT EXISTS (SELECT FROM unregistered u WHERE u.{1} = b.{1} AND "
                          "u.state_id = 0)",
                          table.Sql(), id));
    // OVERRIDING SYSTEM VALUE lets the rows keep their ids even where the id is an identity column
    // that is always generated.
    connection.Run(Format("INSERT INTO {} ({}) OVERRIDING SYSTEM VALUE SELECT {} FROM unregistered "
                          "WHERE state_id <> 0",
                          table.Sql(), ColumnList(*registration, ""), ColumnList(*registration, "")));
    // Dropped now and not at the commit, because the next table unregistered in the same
    // transaction needs the name again.
    connection.Run("DROP TABLE unregistered");
    connection.Run(Format("DROP TABLE {}, {}", registration->adds.Sql(), registration->deletes.Sql()));
    connection.Run("DELETE FROM brv.versioned_tables WHERE regid = $1", {std::to_string(registration->regid)});
}

void VersionEngine::UnregisterAsVersioned(std::span<const RelationName> tables, bool keepEdits) {
    // One transaction for all the tables: if one is refused, the others stay versioned.
    InTransaction([&](Connection& connection) {
        for (const RelationName& table : tables)
            UnregisterTable(connection, table, keepEdits);
    });
}

// Removes the registration and its companion tables without bringing any edits into the table and
// without checking the owner. The sharing function goes even where the table is not registered.
void DropRegistration(Connection& connection, const RelationName& table) {
    connection.Run(Format("DROP FUNCTION IF EXISTS {}()", SharingFunction(table).Sql()));
    const std::optional<Registration> registration = FindRegistration(connection, table);
    if (!registration)
        return;
    connection.Run(Format("DROP TABLE {}, {}", registration->adds.Sql(), registration->deletes.Sql()));
    connection.Run("DELETE FROM brv.versioned_tables WHERE regid = $1", {std::to_string(registration->regid)});
}

// Call it after the table itself has its new name, because the new sharing function looks the
// table up by that name. The companion tables keep theirs, as they are named after the number.
void RenameRegistration(Connection& connection, const RelationName& table, StringView newName) {
    const String function = SharingFunction(table).Sql();
    // The function names its table, so the renamed one gets one of its own.
    if (!connection.Run("SELECT to_regprocedure($1)", {function + "()"}).IsNull(0, 0)) {
        // Its name and its body both hold the old table name, so it cannot serve the renamed
        // table.
        connection.Run(Format("DROP FUNCTION {}()", function));
        MakeSharingFunction(connection, {table.schema, String(newName)});
    }
    // Tested here because the sharing function can exist in a database that has no versions.
    if (HasVersioningCatalogue(connection))
        connection.Run("UPDATE brv.versioned_tables SET name = $3 WHERE owner = $1 AND name = $2",
                       {table.schema, table.name, String(newName)});
}

}  // namespace kessaline
